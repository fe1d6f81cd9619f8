#include "util/checked_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.hpp"

namespace quorlane::util {
namespace {

// The tree must be the parser's: the same values, keys and order, and the
// last of repeated keys.
TEST(CheckedTree, IsTheParsersTree) {
  const std::vector<std::string> texts = {
      R"({})",
      R"({"text":"大家好"})",
      R"({ "b" : [ 1 , { "c" : null } , [] , {} ] , "a" : true , "d" : false })",
      R"({"k":1,"k":{"x":[1,2]},"k":"last"})",
      R"({"k":{"deep":1},"k":[]})",
      R"({"\u0074ext":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00 end"})",
      R"({"plain":"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"})",
      "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}",
      R"({"n":[0.5,-1.5e-3,1E+2,1e308,1e-400,123456789012345678901234567890]})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    Json ours = checkedTree(text);
    Json parsers = decode(text);
    EXPECT_EQ(ours, parsers);
    EXPECT_EQ(ours.dump(), parsers.dump());
  }
}

// The payload readers tell number kinds apart (a signed or unsigned whole
// number, a double), so the kinds must be the parser's too; equality alone
// takes 1, 1u and 1.0 for one another.
TEST(CheckedTree, GivesEachNumberTheParsersKind) {
  const std::string text =
      R"({"n":[0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,)"
      R"(-9223372036854775809,1.0,1e2,-0.0]})";
  Json ours = checkedTree(text)["n"];
  Json parsers = decode(text)["n"];
  ASSERT_EQ(ours.size(), parsers.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(parsers[i].dump());
    EXPECT_EQ(ours[i].type(), parsers[i].type());
    EXPECT_EQ(ours[i], parsers[i]);
  }
  EXPECT_TRUE(ours[0].is_number_unsigned());
  EXPECT_TRUE(ours[1].is_number_integer() && !ours[1].is_number_unsigned());
  EXPECT_TRUE(ours[5].is_number_float());
}

}  // namespace
}  // namespace quorlane::util
