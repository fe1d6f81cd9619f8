#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler/hub.hpp"
#include "handler/lobby.hpp"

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

TEST(ChatMessage, TheBytesOfTheEncodedPayload) {
  struct Case {
    std::string sender, nickname, text;
  };
  const std::vector<Case> cases = {
      {"abc123", "host", "hello"},
      {"abc123", "", "大家好"},
      {"a\"b", "<b>&</b>", "line\none\t\\ \"quoted\" \u00e9"},
      {"x", "\x01\x1f", std::string("not utf-8: \xff\xc3(", 14)},
      {"x", "n", std::string(3000, 'z')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chatMessage(c.sender, c.nickname, c.text),
              buildMessage("chat", Json{{"sender_id", c.sender}, {"nickname", c.nickname}, {"text", c.text}}))
        << c.text;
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
