#include "util/envelope_scanner.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/json.hpp"

namespace quorlane::util {
namespace {

using Verdict = EnvelopeScan::Verdict;

struct EnvelopeCase {
  const char* name;
  std::string text;
  Verdict verdict;
  std::string type;
  std::string payload;
};

std::string nested(char open, char close, int depth) {
  return std::string(static_cast<std::size_t>(depth), open) +
         std::string(static_cast<std::size_t>(depth), close);
}

class EnvelopeScanCases : public testing::TestWithParam<EnvelopeCase> {};

// Each case gives what the scan must find, and the tree parser must agree
// with it: the scan replaces that parser on every client message.
TEST_P(EnvelopeScanCases, FindsWhatTheTreeHolds) {
  const EnvelopeCase& c = GetParam();
  EnvelopeScan scan(c.text);
  EXPECT_EQ(scan.verdict(), c.verdict);
  EXPECT_EQ(scan.type(), c.type);
  EXPECT_EQ(scan.payload(), c.payload);

  Json tree = decode(c.text);
  Verdict treeVerdict = tree.is_discarded() ? Verdict::Invalid
                        : tree.is_object()  ? Verdict::Object
                                            : Verdict::NotObject;
  EXPECT_EQ(treeVerdict, scan.verdict());
  if (tree.is_object()) {
    EXPECT_EQ(str(tree, "type"), scan.type());
    Json payload = nullptr;
    if (auto p = tree.find("payload"); p != tree.end() && p->is_object()) payload = *p;
    EXPECT_EQ(payload, scan.payloadTree());
  }
}

const std::string kHeartbeatText = R"({"type":"heartbeat"})";

INSTANTIATE_TEST_SUITE_P(
    Envelopes, EnvelopeScanCases,
    testing::Values(
        EnvelopeCase{"Heartbeat", kHeartbeatText, Verdict::Object, "heartbeat", ""},
        EnvelopeCase{"Chat", R"({"type":"send_chat","payload":{"text":"hi"}})", Verdict::Object, "send_chat",
                     R"({"text":"hi"})"},
        EnvelopeCase{"PayloadFirst", R"( {"payload" : { "a" : [1, {"b":null}] } , "type" : "x"} )",
                     Verdict::Object, "x", R"({ "a" : [1, {"b":null}] })"},
        // Repeated keys: the last one counts, whatever the earlier ones were.
        EnvelopeCase{"LastTypeWins", R"({"type":"a","type":"b"})", Verdict::Object, "b", ""},
        EnvelopeCase{"LaterNonStringTypeClears", R"({"type":"a","type":1})", Verdict::Object, "", ""},
        EnvelopeCase{"LaterStringTypeRestores", R"({"type":{"type":"inner"},"type":"b"})", Verdict::Object,
                     "b", ""},
        EnvelopeCase{"LastPayloadWins", R"({"payload":{"a":1},"payload":{"b":2}})", Verdict::Object, "",
                     R"({"b":2})"},
        EnvelopeCase{"LaterPayloadNotObjectClears", R"({"payload":{"a":1},"payload":[1]})", Verdict::Object,
                     "", ""},
        EnvelopeCase{"TypeNotString", R"({"type":["heartbeat"]})", Verdict::Object, "", ""},
        EnvelopeCase{"PayloadString", R"({"type":"t","payload":"{}"})", Verdict::Object, "t", ""},
        EnvelopeCase{"PayloadNull", R"({"type":"t","payload":null})", Verdict::Object, "t", ""},
        EnvelopeCase{"PayloadEmptyObject", R"({"type":"t","payload":{}})", Verdict::Object, "t", "{}"},
        EnvelopeCase{"NestedKeysAreNotTheEnvelopes", R"({"payload":{"type":"inner","payload":{}}})",
                     Verdict::Object, "", R"({"type":"inner","payload":{}})"},
        // Keys and the type are compared and returned with escapes undone.
        EnvelopeCase{"EscapedKeyAndType", R"({"\u0074ype":"he\u0061rt\/beat\n","p\u0061yload":{"x":"\""}})",
                     Verdict::Object, "heart/beat\n", R"({"x":"\""})"},
        EnvelopeCase{"SurrogatePairInType", R"({"type":"\ud83d\ude00"})", Verdict::Object, "\xF0\x9F\x98\x80",
                     ""},
        EnvelopeCase{"Utf8InType", "{\"type\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}", Verdict::Object,
                     "\xE4\xBD\xA0\xE5\xA5\xBD", ""},
        EnvelopeCase{"ByteOrderMark", "\xEF\xBB\xBF" + kHeartbeatText, Verdict::Object, "heartbeat", ""},
        EnvelopeCase{"WhiteSpaceAround", " \t\r\n" + kHeartbeatText + "\n\t ", Verdict::Object, "heartbeat",
                     ""},
        EnvelopeCase{"NulEndsTheText", kHeartbeatText + std::string("  \0garbage", 10), Verdict::Object,
                     "heartbeat", ""},
        EnvelopeCase{"DeepPayload", "{\"type\":\"t\",\"payload\":{\"a\":" + nested('[', ']', 5000) + "}}",
                     Verdict::Object, "t", "{\"a\":" + nested('[', ']', 5000) + "}"},
        EnvelopeCase{"NumbersOfEveryForm",
                     R"({"a":[0,-0,1.5,-2e10,3E+2,4e-2,18446744073709551616,1e308,1e-400]})", Verdict::Object,
                     "", ""},
        EnvelopeCase{"Scalar", "42", Verdict::NotObject, "", ""},
        EnvelopeCase{"Array", R"([{"type":"heartbeat"}])", Verdict::NotObject, "", ""},
        EnvelopeCase{"String", R"("heartbeat")", Verdict::NotObject, "", ""},
        EnvelopeCase{"Empty", "", Verdict::Invalid, "", ""},
        EnvelopeCase{"OnlySpace", "  \n", Verdict::Invalid, "", ""},
        EnvelopeCase{"NulFirst", std::string("\0{}", 3), Verdict::Invalid, "", ""},
        EnvelopeCase{"TrailingGarbage", kHeartbeatText + "x", Verdict::Invalid, "", ""},
        EnvelopeCase{"TwoValues", kHeartbeatText + kHeartbeatText, Verdict::Invalid, "", ""},
        EnvelopeCase{"HalfByteOrderMark", "\xEF\xBB" + kHeartbeatText, Verdict::Invalid, "", ""},
        EnvelopeCase{"ByteOrderMarkAfterSpace", " \xEF\xBB\xBF" + kHeartbeatText, Verdict::Invalid, "", ""},
        EnvelopeCase{"Unclosed", R"({"type":"heartbeat")", Verdict::Invalid, "", ""},
        EnvelopeCase{"UnclosedDeep", "{\"payload\":" + nested('[', ']', 3000).substr(0, 5999) + "}",
                     Verdict::Invalid, "", ""},
        EnvelopeCase{"MismatchedClose", R"({"a":[1}])", Verdict::Invalid, "", ""},
        EnvelopeCase{"TrailingComma", R"({"type":"t",})", Verdict::Invalid, "", ""},
        EnvelopeCase{"TrailingCommaInArray", R"({"a":[1,]})", Verdict::Invalid, "", ""},
        EnvelopeCase{"KeyNotString", R"({type:"t"})", Verdict::Invalid, "", ""},
        EnvelopeCase{"MissingColon", R"({"type" "t"})", Verdict::Invalid, "", ""},
        EnvelopeCase{"Comment", "{\"type\":\"t\"/**/}", Verdict::Invalid, "", ""},
        EnvelopeCase{"SingleQuotes", "{'type':'t'}", Verdict::Invalid, "", ""},
        EnvelopeCase{"ControlCharInString", "{\"type\":\"a\tb\"}", Verdict::Invalid, "", ""},
        EnvelopeCase{"NulInString", std::string("{\"type\":\"a\0\"}", 12), Verdict::Invalid, "", ""},
        EnvelopeCase{"BadEscape", R"({"type":"\x41"})", Verdict::Invalid, "", ""},
        EnvelopeCase{"ShortUnicodeEscape", R"({"type":"\u41"})", Verdict::Invalid, "", ""},
        EnvelopeCase{"LoneHighSurrogate", R"({"type":"\ud83d"})", Verdict::Invalid, "", ""},
        EnvelopeCase{"HighSurrogateThenOther", R"({"type":"\ud83d\u0041"})", Verdict::Invalid, "", ""},
        EnvelopeCase{"LoneLowSurrogate", R"({"type":"\ude00"})", Verdict::Invalid, "", ""},
        EnvelopeCase{"Utf8Overlong", "{\"a\":\"\xC0\xAF\"}", Verdict::Invalid, "", ""},
        EnvelopeCase{"Utf8OverlongThreeBytes", "{\"a\":\"\xE0\x80\xAF\"}", Verdict::Invalid, "", ""},
        EnvelopeCase{"Utf8Surrogate", "{\"a\":\"\xED\xA0\x80\"}", Verdict::Invalid, "", ""},
        EnvelopeCase{"Utf8PastLastCodePoint", "{\"a\":\"\xF4\x90\x80\x80\"}", Verdict::Invalid, "", ""},
        EnvelopeCase{"Utf8Truncated", "{\"a\":\"\xE4\xBD\"}", Verdict::Invalid, "", ""},
        EnvelopeCase{"Utf8LoneContinuation", "{\"a\":\"\x80\"}", Verdict::Invalid, "", ""},
        EnvelopeCase{"Utf8OutsideString", "{\"a\":1\xC2\xA0}", Verdict::Invalid, "", ""},
        EnvelopeCase{"NumberLeadingZero", R"({"a":01})", Verdict::Invalid, "", ""},
        EnvelopeCase{"NumberBareMinus", R"({"a":-})", Verdict::Invalid, "", ""},
        EnvelopeCase{"NumberNoFractionDigits", R"({"a":1.})", Verdict::Invalid, "", ""},
        EnvelopeCase{"NumberNoExponentDigits", R"({"a":1e+})", Verdict::Invalid, "", ""},
        EnvelopeCase{"NumberLeadingPlus", R"({"a":+1})", Verdict::Invalid, "", ""},
        EnvelopeCase{"NumberOverflowsADouble", R"({"type":"t","a":1e309})", Verdict::Invalid, "", ""},
        EnvelopeCase{"LongIntegerOverflowsADouble", "{\"a\":1" + std::string(400, '0') + "}",
                     Verdict::Invalid, "", ""},
        EnvelopeCase{"LiteralMisspelt", R"({"a":nul})", Verdict::Invalid, "", ""},
        EnvelopeCase{"LiteralCapitalised", R"({"a":True})", Verdict::Invalid, "", ""}),
    [](const testing::TestParamInfo<EnvelopeCase>& info) { return std::string(info.param.name); });

// A payload's text is handed on as the client wrote it, white space and all,
// and the scan's view stays in the text it was given.
TEST(EnvelopeScan, PayloadIsASpanOfTheText) {
  std::string text = R"({"type":"t","payload": {"n" : 1}  })";
  EnvelopeScan scan(text);
  ASSERT_TRUE(scan.isObject());
  EXPECT_EQ(scan.payload().data(), text.data() + text.find('{', 1));
  EXPECT_EQ(scan.payloadTree(), Json({{"n", 1}}));
  EXPECT_EQ(EnvelopeScan(kHeartbeatText).payloadTree(), Json(nullptr));
}

}  // namespace
}  // namespace quorlane::util
