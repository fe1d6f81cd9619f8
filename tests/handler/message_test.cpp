#include <gtest/gtest.h>

#include "handler/hub.hpp"

namespace quorlane::handler {
namespace {

TEST(BuildMessage, PayloadPrecedesTypeAndIsLeftOutWhenAbsent) {
  EXPECT_EQ(buildMessage("heartbeat_ack", nullptr), R"({"type":"heartbeat_ack"})");
  EXPECT_EQ(buildMessage("chat", Json{{"text", "a<b"}, {"nickname", "n"}}),
            R"({"payload":{"nickname":"n","text":"a\u003cb"},"type":"chat"})");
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
