// The validator on the edges of every UTF-8 sequence length, fed whole, in
// two pieces cut at every position, and a byte at a time.

#include "ws/utf8_validator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlane::ws {
namespace {

using namespace std::string_literals;

struct Utf8Case {
  std::string text;
  bool valid;
};

const std::vector<Utf8Case> kUtf8Cases = {
    {"", true},
    {"plain ASCII longer than one eight-byte word", true},
    {"\x00\x7f"s, true},
    // The first and last code point of each length, and each narrowed
    // second-byte range at its edges.
    {"\xc2\x80 \xdf\xbf", true},
    {"\xe0\xa0\x80 \xef\xbf\xbf", true},
    {"\xed\x9f\xbf \xee\x80\x80", true},  // just below and above the surrogates
    {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true},
    {"机器人 é 😀 in the middle of ASCII words", true},
    // Overlong forms.
    {"\xc0\x80", false},
    {"\xc1\xbf", false},
    {"\xe0\x9f\xbf", false},
    {"\xf0\x8f\xbf\xbf", false},
    // Surrogates, first and last.
    {"\xed\xa0\x80", false},
    {"\xed\xbf\xbf", false},
    // Beyond U+10FFFF, and bytes that never occur.
    {"\xf4\x90\x80\x80", false},
    {"\xf5\x80\x80\x80", false},
    {"\xff", false},
    // A continuation byte without a lead, and leads without their bytes.
    {"abcdefgh\x80", false},
    {"\xc3", false},
    {"\xe2\x82", false},
    {"\xf0\x9f\x98", false},
    {"\xe2\x82 ", false},
    {"\xc3\xa9\xa9", false},
};

bool feedInPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  Utf8Validator v;
  std::size_t from = 0;
  bool ok = true;
  for (std::size_t cut : cuts) {
    ok = v.feed(text.substr(from, cut - from)) && ok;
    from = cut;
  }
  ok = v.feed(text.substr(from)) && ok;
  return ok && v.complete();
}

TEST(Utf8ValidatorTest, AcceptsExactlyWellFormedText) {
  for (const Utf8Case& c : kUtf8Cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < c.text.size(); ++cut) {
      EXPECT_EQ(feedInPieces(c.text, {cut}), c.valid) << "cut at " << cut;
      everyByte.push_back(cut);
    }
    EXPECT_EQ(feedInPieces(c.text, everyByte), c.valid) << "byte by byte";
  }
}

TEST(Utf8ValidatorTest, StaysFailedUntilReset) {
  Utf8Validator v;
  EXPECT_FALSE(v.feed("\xff"));
  EXPECT_FALSE(v.feed("valid text"));
  EXPECT_FALSE(v.complete());
  v.reset();
  EXPECT_TRUE(v.feed("valid text"));
  EXPECT_TRUE(v.complete());
}

}  // namespace
}  // namespace quorlane::ws
