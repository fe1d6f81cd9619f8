// The writer is the encoder's streaming form: everything it writes must be
// the bytes `encode` gives for the same value.

#include "util/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace quorlane::util {
namespace {

using namespace std::string_literals;

// Strings of every kind the escaper treats differently. Each is written as a
// value, and as a key of a Json object.
const std::vector<std::string> kStrings = {
    "",
    "plain text 123",
    "\"quoted\" back\\slash /",
    "<script>a && b</script>",
    "\b\f\n\r\t"s,
    "\x00\x01\x02\x03\x04\x05\x06\x07\x0b\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"s,
    "delete \x7f stays",
    // Well-formed UTF-8 at the edges of every sequence length.
    "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
    "机器人 é 😀 <李&雷>",
    // Not UTF-8: a stray continuation byte, bytes that never occur, overlong
    // forms, a surrogate, beyond U+10FFFF, sequences cut short (at the end,
    // and before more text), each next to bytes that need escaping.
    "a\x80z",
    "<\xff>",
    "\xc0\xaf \xc1\xbf",
    "\xe0\x80\xaf",
    "\xf0\x80\x80\xaf",
    "\xed\xa0\x80 surrogate",
    "\xf4\x90\x80\x80 \xf5\x80\x80\x80",
    "cut \xe6\x9c",
    "cut \xe6\x9c\"next\"",
    "\xf0\x9f\x98 & more",
    "ok 机 then bad \xc3",
};

// Plain text is copied several bytes at a time: each byte the escaper must
// see is also tried at every offset of a longer plain string.
std::vector<std::string> strings() {
  std::vector<std::string> all = kStrings;
  for (std::string odd :
       {"\x00"s, "\x1f"s, "\x7f"s, "\""s, "\\"s, "<"s, ">"s, "&"s, "\xc3\xa9"s, "\xc3"s, "\xff"s}) {
    for (std::size_t at = 0; at <= 17; ++at)
      all.push_back(std::string(at, 'x') + odd + std::string(17 - at, 'y'));
  }
  return all;
}

TEST(JsonWriter, StringsAsTheEncoderWritesThem) {
  for (const std::string& s : strings()) {
    SCOPED_TRACE(::testing::PrintToString(s));
    EXPECT_EQ(JsonWriter().string(s).text(), encode(Json(s)));
    Json object = Json::object();
    object[s] = s;
    EXPECT_EQ(JsonWriter().value(object).text(), encode(object));
  }
}

TEST(JsonWriter, ValuesAsTheEncoderWritesThem) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<Json> values = {
      nullptr,
      true,
      0,
      -1,
      kMin,
      kMax,
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      -0.0,
      3.0,
      1e300,
      Json::array(),
      Json::object(),
      Json::parse(R"({"z":[1,[2,[]],{}],"a":{"y":null,"b":"<&>","x":[true,false,-2.5]},"m":""})"),
      Json::array({Json::object({{"k", "\n"}}), "x", Json::array({Json::array()}), 7}),
      Json{{"players", {{{"player_id", "p<1>"}, {"nickname", "机\xff"}}}}, {"count", 2}},
  };
  for (const Json& v : values) {
    SCOPED_TRACE(encode(v));
    EXPECT_EQ(JsonWriter().value(v).text(), encode(v));
  }

  for (std::int64_t n : {std::int64_t{0}, std::int64_t{-7}, std::int64_t{1234567890123}, kMin, kMax}) {
    EXPECT_EQ(JsonWriter().int64(n).text(), encode(Json(n)));
  }
}

// Commas between members and elements, at every depth, in the order given.
TEST(JsonWriter, WritesStructureInTheCallersOrder) {
  JsonWriter w;
  w.beginObject()
      .key("a")
      .beginArray()
      .int64(1)
      .null()
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .boolean(false)
      .value(Json::parse(R"({"q":[1,2]})"))
      .string("s")
      .endArray()
      .key("b")
      .beginObject()
      .key("c")
      .boolean(true)
      .key("d")
      .value(Json::array({1, "two"}))
      .endObject()
      .key("e")
      .string("")
      .endObject();
  EXPECT_EQ(w.text(), R"({"a":[1,null,{},[],false,{"q":[1,2]},"s"],"b":{"c":true,"d":[1,"two"]},"e":""})");

  // Keys are not sorted for the caller.
  EXPECT_EQ(JsonWriter().beginObject().key("z").int64(1).key("a").int64(2).endObject().text(),
            R"({"z":1,"a":2})");
}

// A copy continues from where the original stood, and the two go their own
// ways: the common part of a message is written once.
TEST(JsonWriter, ACopyContinuesFromThePointOfCopying) {
  JsonWriter common;
  common.beginObject().key("list").beginArray().int64(1).endArray().key("mine");
  JsonWriter ann = common, bea = common;
  ann.string("ann").endObject();
  bea.string("<bea>").endObject();
  EXPECT_EQ(ann.take(), R"({"list":[1],"mine":"ann"})");
  EXPECT_EQ(bea.take(), R"({"list":[1],"mine":"\u003cbea\u003e"})");
  EXPECT_EQ(common.text(), R"({"list":[1],"mine":)");
}

}  // namespace
}  // namespace quorlane::util
