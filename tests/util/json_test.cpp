/*
 * Checks how Json values become text, how bad text is decoded, and how the typed readers treat
 * fields that are missing or of another type. Each test builds its own input, so no state is
 * shared and order does not matter.
 */
#include <gtest/gtest.h>

#include <limits>

#include "util/json.hpp"

namespace quorlane::util {
namespace {

TEST(Encode, SortedCompactAndHtmlSafe) {
  Json v = {{"type", "chat"}, {"payload", {{"text", "<b>&</b>"}, {"a", 1}, {"ok", true}}}};
  EXPECT_EQ(encode(v),
            R"({"payload":{"a":1,"ok":true,"text":"\u003cb\u003e\u0026\u003c/b\u003e"},"type":"chat"})");
}

TEST(Encode, InvalidUtf8IsReplacedNotThrown) {
  // The literal is in two parts because b is a hex digit and would otherwise join the \xff escape.
  Json v = {{"s", std::string("a\xff"
                              "b")}};
  EXPECT_EQ(encode(v),
            "{\"s\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST(Readers, WrongTypesCountAsAbsent) {
  Json p = decode(R"({"s":"x","n":3.9,"neg":-3.9,"b":true,"ns":5,"sn":"7"})");
  EXPECT_EQ(str(p, "s"), "x");
  EXPECT_EQ(str(p, "ns"), "");
  EXPECT_EQ(str(p, "missing", "dflt"), "dflt");
  EXPECT_EQ(num(p, "n"), 3);
  // Fractions are cut toward zero: -3.9 gives -3, where rounding down would give -4.
  EXPECT_EQ(num(p, "neg"), -3);
  EXPECT_EQ(num(p, "sn", 42), 42);
  EXPECT_TRUE(boolean(p, "b"));
  EXPECT_FALSE(boolean(p, "s"));
  // A payload that is not an object reads as empty.
  EXPECT_EQ(str(Json(nullptr), "s"), "");
  EXPECT_EQ(num(Json::array({1}), "n", 7), 7);
}

TEST(Readers, HugeNumbersSaturate) {
  Json p = decode(R"({"big":1e300,"small":-1e300,"u":18446744073709551615})");
  EXPECT_EQ(num(p, "big"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(num(p, "small"), std::numeric_limits<std::int64_t>::min());
  // This is 2^64 - 1, which a plain cast would turn into -1.
  EXPECT_EQ(num(p, "u"), std::numeric_limits<std::int64_t>::max());
}

TEST(Decode, BadTextIsDiscarded) {
  EXPECT_TRUE(decode("{not json").is_discarded());
  EXPECT_TRUE(decode("").is_discarded());
  EXPECT_TRUE(decode("[1,2]").is_array());
}

TEST(ListOrNull, EmptyListIsNull) {
  EXPECT_TRUE(listOrNull(Json::array()).is_null());
  EXPECT_EQ(encode(listOrNull(Json::array({1, 2}))), "[1,2]");
}

}  // namespace
}  // namespace quorlane::util
