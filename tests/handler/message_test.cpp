/*
 * Calls the message builder and the client ID generator directly, with no server involved, and
 * holds their output to exact text and to a fixed length and alphabet.
 */
#include <gtest/gtest.h>

#include "handler/hub.hpp"

namespace quorlane::handler {
namespace {

TEST(BuildMessage, PayloadPrecedesTypeAndIsLeftOutWhenAbsent) {
  EXPECT_EQ(buildMessage("heartbeat_ack", nullptr), R"({"type":"heartbeat_ack"})");
  EXPECT_EQ(buildMessage("chat", Json{{"text", "a<b"}, {"nickname", "n"}}),
            R"({"payload":{"nickname":"n","text":"a\u003cb"},"type":"chat"})");
  // Written without an envelope object, yet byte for byte what encoding one gives.
  for (const Json& payload : {Json::array({1, "x", nullptr}), Json("&<>\u00e9"), Json(3.5), Json(false),
                              Json::object(), Json{{"z", {{"b", 1}, {"a", Json::array()}}}}}) {
    EXPECT_EQ(buildMessage("t<&>", payload), util::encode(Json{{"type", "t<&>"}, {"payload", payload}}));
  }
}

TEST(GenerateClientID, TwelveLowerCaseLettersOrDigits) {
  for (int i = 0; i < 200; ++i) {
    auto id = generateClientID();
    ASSERT_EQ(id.size(), 12u);
    ASSERT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace quorlane::handler
