// Guessing over real connections, each from a loopback address of its own:
// the sixth wrong try is refused without a look at the password, with the
// same words for an account that exists and one that does not; a success
// clears the count; another address, or another account, is not held back
// by what one did. The waits are an hour, so no test run outlasts them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using namespace std::chrono_literals;
using util::Json;

const std::string kRefusal = "尝试次数过多，请 3600 秒后再试";

class LoginThrottleTest : public ::testing::Test {
 protected:
  TestServer server_{[](app::Options& o) {
    o.accountLimits.login = util::BackoffLimits{5, 1h, 2h, 100};
    o.accountLimits.registrationsPerMinutePerAddress = 3;
    o.accountLimits.registrationsPerMinute = 5;
  }};

  std::unique_ptr<WsClient> from(const std::string& address) {
    return std::make_unique<WsClient>(server_.host(), server_.port(), "/ws", 0, address);
  }

  Json ask(WsClient& ws, const std::string& type, const Json& payload, const std::string& reply) {
    ws.send(type, payload);
    auto msg = ws.readUntil(reply);
    return msg.contains("payload") ? msg["payload"] : Json();
  }

  // The message of a failed login, or "success" when it succeeded.
  std::string login(WsClient& ws, const std::string& username, const std::string& password) {
    auto reply = ask(ws, "login", {{"username", username}, {"password", password}}, "login_result");
    return reply["success"] == true ? "success" : util::str(reply, "message");
  }

  std::string registration(WsClient& ws, const std::string& username) {
    auto reply =
        ask(ws, "register", {{"username", username}, {"password", "pw-" + username}}, "register_result");
    return reply["success"] == true ? "success" : util::str(reply, "message");
  }
};

TEST_F(LoginThrottleTest, SixthTryIsRefusedUncheckedAlikeForEveryAccountWhileOthersGoOn) {
  auto home = from("127.0.0.1");
  ASSERT_EQ(registration(*home, "alice"), "success");
  ASSERT_EQ(registration(*home, "bob"), "success");

  const struct {
    const char* address;
    const char* username;
    const char* wrong;
  } guessers[] = {
      {"127.0.0.2", "alice", "密码错误"},
      {"127.0.0.3", "nobody", "用户不存在"},
  };
  for (const auto& g : guessers) {
    auto ws = from(g.address);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login(*ws, g.username, "wrong-" + std::to_string(i)), g.wrong);
    // The right password now would log alice in, were it looked at.
    EXPECT_EQ(login(*ws, g.username, std::string("pw-") + g.username), kRefusal) << g.username;
    // The address is held back for every account.
    EXPECT_EQ(login(*ws, "bob", "pw-bob"), kRefusal) << g.address;
  }
  // Another address: held back for the guessed account, free for the others.
  auto other = from("127.0.0.4");
  EXPECT_EQ(login(*other, "alice", "pw-alice"), kRefusal);
  EXPECT_EQ(login(*other, "bob", "pw-bob"), "success");
}

TEST_F(LoginThrottleTest, SuccessClearsTheAccountsAndTheAddresssFailures) {
  auto home = from("127.0.0.1");
  ASSERT_EQ(registration(*home, "carol"), "success");
  auto ws = from("127.0.0.5");
  for (int i = 0; i < 4; ++i) ASSERT_EQ(login(*ws, "carol", "wrong"), "密码错误");
  EXPECT_EQ(login(*ws, "carol", "pw-carol"), "success");
  // Counted from zero again: five more are free.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login(*ws, "carol", "wrong"), "密码错误") << i;
  EXPECT_EQ(login(*ws, "carol", "pw-carol"), kRefusal);
}

TEST_F(LoginThrottleTest, GuessesSentAtOnceOnManyConnectionsGetOnlyTheFreeChecks) {
  std::vector<std::unique_ptr<WsClient>> guessers;
  for (int i = 0; i < 12; ++i) guessers.push_back(from("127.0.0.11"));
  for (auto& ws : guessers) ws->send("login", {{"username", "erin"}, {"password", "wrong"}});
  int checked = 0, refused = 0;
  for (auto& ws : guessers) {
    auto message = util::str(ws->readUntil("login_result")["payload"], "message");
    if (message == "用户不存在") ++checked;
    if (message == kRefusal) ++refused;
    if (message != "用户不存在" && message != kRefusal) ADD_FAILURE() << "answered: " << message;
  }
  EXPECT_EQ(checked, 5);
  EXPECT_EQ(refused, 7);
}

TEST(LoginThrottle, ManyPlayersBehindOneAddressLogInAtOnce) {
  // A school or a carrier's NAT: a dozen players, one address, the same
  // moment. Logins still being checked are no failures of the address.
  TestServer server{[](app::Options& o) { o.accountLimits.login = util::BackoffLimits{5, 1h, 2h, 100}; }};
  auto at = [&] { return std::make_unique<WsClient>(server.host(), server.port(), "/ws", 0, "127.0.0.12"); };
  auto home = at();
  std::vector<std::unique_ptr<WsClient>> players;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "pupil" + std::to_string(i);
    home->send("register", {{"username", name}, {"password", "pw-" + name}});
    ASSERT_EQ(home->readUntil("register_result")["payload"]["success"], true);
    players.push_back(at());
  }
  for (std::size_t i = 0; i < players.size(); ++i) {
    const std::string name = "pupil" + std::to_string(i);
    players[i]->send("login", {{"username", name}, {"password", "pw-" + name}});
  }
  for (auto& ws : players) EXPECT_EQ(ws->readUntil("login_result")["payload"]["success"], true);
}

TEST_F(LoginThrottleTest, UnknownTokensHoldTheirAddressBack) {
  auto home = from("127.0.0.1");
  ASSERT_EQ(registration(*home, "dave"), "success");
  auto session = ask(*home, "login", {{"username", "dave"}, {"password", "pw-dave"}}, "login_result");
  const std::string token = util::str(session, "token");
  ASSERT_FALSE(token.empty());

  auto guesser = from("127.0.0.6");
  for (int i = 0; i < 5; ++i) {
    auto reply = ask(*guesser, "login", {{"token", "made-up-" + std::to_string(i)}}, "login_result");
    EXPECT_EQ(util::str(reply, "message"), "无效的令牌");
  }
  auto held = ask(*guesser, "login", {{"token", token}}, "login_result");
  EXPECT_EQ(held["success"], false);
  EXPECT_EQ(util::str(held, "message"), kRefusal);
  // Password logins of that address are another count.
  EXPECT_EQ(login(*guesser, "dave", "pw-dave"), "success");
  auto elsewhere = from("127.0.0.7");
  EXPECT_EQ(ask(*elsewhere, "login", {{"token", token}}, "login_result")["success"], true);
}

TEST_F(LoginThrottleTest, RegistrationsAreLimitedPerAddressAndInTotal) {
  auto first = from("127.0.0.8");
  for (const char* name : {"reg-a", "reg-b", "reg-c"}) EXPECT_EQ(registration(*first, name), "success");
  // Three a minute from one address: the next token comes in 20 s.
  EXPECT_EQ(registration(*first, "reg-d"), "注册过于频繁，请 20 秒后再试");
  auto second = from("127.0.0.9");
  for (const char* name : {"reg-e", "reg-f"}) EXPECT_EQ(registration(*second, name), "success");
  // Five a minute in all: a third address finds them spent.
  auto third = from("127.0.0.10");
  EXPECT_EQ(registration(*third, "reg-g"), "注册过于频繁，请 12 秒后再试");
  // Nothing refused reached the store.
  auto probe = ask(*third, "get_profile", {{"username", "reg-d"}}, "profile_info");
  EXPECT_EQ(probe["success"], false);
}

TEST_F(LoginThrottleTest, WrongOldPasswordsOfAPasswordChangeCountAsGuesses) {
  auto ws = from("127.0.0.5");
  ASSERT_EQ(registration(*ws, "carol"), "success");
  ASSERT_EQ(login(*ws, "carol", "pw-carol"), "success");
  auto change = [&](const std::string& old) {
    auto reply = ask(*ws, "change_password", {{"old_password", old}, {"new_password", "new-secret"}},
                     "change_password_result");
    return reply["success"] == true ? "success" : util::str(reply, "message");
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(change("wrong-" + std::to_string(i)), "密码错误");
  // A session in the wrong hands cannot go on guessing the password.
  EXPECT_EQ(change("pw-carol"), kRefusal);
  EXPECT_EQ(login(*from("127.0.0.6"), "carol", "pw-carol"), kRefusal);
}

}  // namespace
}  // namespace quorlane::testing
