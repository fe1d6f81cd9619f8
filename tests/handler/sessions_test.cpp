// Logging out, changing the password, and what either does to the other
// connections of the account; and logins the database cannot answer.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "handler/hub.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

std::string result(const std::string& type, bool success, const std::string& message) {
  return R"({"payload":{"message":")" + message + R"(","success":)" + (success ? "true" : "false") +
         R"(},"type":")" + type + R"("})";
}

class SessionsTest : public ::testing::Test {
 protected:
  TestServer server_;

  std::unique_ptr<WsClient> connect() { return std::make_unique<WsClient>(server_.host(), server_.port()); }

  void registerUser(const std::string& username, const std::string& password) {
    auto ws = connect();
    ws->send("register", {{"username", username}, {"password", password}});
    ASSERT_EQ(ws->readJson()["payload"]["success"], true);
  }

  // A connection logged in by `payload`; its token.
  std::string logIn(WsClient& ws, const Json& payload) {
    ws.send("login", payload);
    auto reply = ws.readJson();
    EXPECT_EQ(reply["payload"]["success"], true) << reply.dump();
    return reply["payload"].value("token", "");
  }

  std::string loginFailure(WsClient& ws, const Json& payload) {
    ws.send("login", payload);
    auto reply = ws.readJson();
    EXPECT_EQ(reply["type"], "login_result");
    EXPECT_EQ(reply["payload"]["success"], false) << reply.dump();
    return reply["payload"].value("message", "");
  }

  // The connection was told why and closed with `code`.
  static void expectEnded(WsClient& ws, const std::string& message, int code) {
    EXPECT_EQ(ws.readText(), R"({"payload":{"message":")" + message + R"("},"type":"error"})");
    EXPECT_FALSE(ws.readFrame(std::chrono::milliseconds(3000)));
    EXPECT_TRUE(ws.closed());
    EXPECT_EQ(ws.closeCode(), code);
  }

  static void expectStillServed(WsClient& ws) {
    ws.send("heartbeat");
    EXPECT_EQ(ws.readText(), R"({"type":"heartbeat_ack"})");
  }

  std::string usernameOnline(const std::string& clientID) {
    for (const auto& entry : server_.hub().onlineClientsList()) {
      if (entry["id"] == clientID) return entry["username"];
    }
    ADD_FAILURE() << clientID << " is not online";
    return "";
  }
};

TEST_F(SessionsTest, LogoutEndsTheConnectionsOwnSessionAndLogsItOut) {
  registerUser("alice", "secret");
  auto ws = connect();
  ws->send("logout");
  EXPECT_EQ(ws->readText(), result("logout_result", false, "未登录"));

  const std::string token = logIn(*ws, {{"username", "alice"}, {"password", "secret"}});
  std::string id;
  for (const auto& entry : server_.hub().onlineClientsList()) {
    if (entry["username"] == "alice") id = entry["id"];
  }
  ASSERT_FALSE(id.empty());
  ws->send("logout");
  EXPECT_EQ(ws->readText(), result("logout_result", true, "已退出登录"));
  EXPECT_EQ(usernameOnline(id), "");
  ws->send("update_profile", {{"bio", "x"}});
  EXPECT_EQ(ws->readText(), R"({"payload":{"message":"未登录"},"type":"error"})");
  EXPECT_EQ(loginFailure(*ws, {{"token", token}}), "无效的令牌");
  ws->send("logout");
  EXPECT_EQ(ws->readText(), result("logout_result", false, "未登录"));
}

// A lost device's session is ended from another one: its live connection
// is told and closed, and its token no longer logs in.
TEST_F(SessionsTest, LogoutOfANamedTokenEndsItWhereverItIsUsed) {
  registerUser("bob", "secret");
  auto lost = connect();
  const std::string lostToken = logIn(*lost, {{"username", "bob"}, {"password", "secret"}});
  auto alsoLost = connect();
  logIn(*alsoLost, {{"token", lostToken}});
  auto here = connect();
  const std::string hereToken = logIn(*here, {{"username", "bob"}, {"password", "secret"}});

  here->send("logout", {{"token", "deadbeef"}});
  EXPECT_EQ(here->readText(), result("logout_result", false, "无效的令牌"));
  here->send("logout", {{"token", lostToken}});
  EXPECT_EQ(here->readText(), result("logout_result", true, "已退出登录"));
  expectEnded(*lost, "登录已失效，请重新登录", 4002);
  expectEnded(*alsoLost, "登录已失效，请重新登录", 4002);

  // The connection that asked keeps its own session.
  expectStillServed(*here);
  auto again = connect();
  EXPECT_EQ(loginFailure(*again, {{"token", lostToken}}), "无效的令牌");
  logIn(*again, {{"token", hereToken}});
}

TEST_F(SessionsTest, ChangingThePasswordEndsTheAccountsOtherSessions) {
  registerUser("carol", "secret");
  registerUser("dave", "secret");
  auto guest = connect();
  guest->send("change_password", {{"old_password", "secret"}, {"new_password", "better1"}});
  EXPECT_EQ(guest->readText(), result("change_password_result", false, "未登录"));

  auto here = connect();
  const std::string hereToken = logIn(*here, {{"username", "carol"}, {"password", "secret"}});
  auto sameSession = connect();
  logIn(*sameSession, {{"token", hereToken}});
  auto elsewhere = connect();
  const std::string elsewhereToken = logIn(*elsewhere, {{"username", "carol"}, {"password", "secret"}});
  auto dave = connect();
  logIn(*dave, {{"username", "dave"}, {"password", "secret"}});

  struct Case {
    Json payload;
    std::string message;
  };
  const Case refusals[] = {
      {{{"old_password", "wrong!"}, {"new_password", "better1"}}, "密码错误"},
      {{{"old_password", "secret"}, {"new_password", "abc"}}, "新密码至少4位"},
      {{{"old_password", "secret"}}, "新密码至少4位"},
      {{{"old_password", std::string(1025, 'p')}, {"new_password", "better1"}}, "密码最多1024位"},
  };
  for (const auto& c : refusals) {
    here->send("change_password", c.payload);
    EXPECT_EQ(here->readText(), result("change_password_result", false, c.message)) << c.payload.dump();
  }
  expectStillServed(*elsewhere);

  here->send("change_password", {{"old_password", "secret"}, {"new_password", "better1"}});
  EXPECT_EQ(here->readText(), result("change_password_result", true, "密码已修改"));
  expectEnded(*elsewhere, "密码已修改，请重新登录", 4002);
  // The session that asked, on every connection that shares it, and other
  // accounts go on.
  expectStillServed(*here);
  expectStillServed(*sameSession);
  expectStillServed(*dave);

  auto fresh = connect();
  EXPECT_EQ(loginFailure(*fresh, {{"token", elsewhereToken}}), "无效的令牌");
  EXPECT_EQ(loginFailure(*fresh, {{"username", "carol"}, {"password", "secret"}}), "密码错误");
  logIn(*fresh, {{"username", "carol"}, {"password", "better1"}});
  logIn(*fresh, {{"token", hereToken}});
}

// The store cannot answer: the player is told so, never that the account
// or the token is unknown (the browser client would then drop its token).
TEST_F(SessionsTest, LoginsTheDatabaseCannotAnswerSayItIsTheServersFault) {
  registerUser("erin", "secret");
  auto ws = connect();
  const std::string token = logIn(*ws, {{"username", "erin"}, {"password", "secret"}});
  {
    SQLite::Database raw((std::filesystem::path(server_.dataDir()) / "game.db").string(),
                         SQLite::OPEN_READWRITE);
    raw.exec("ALTER TABLE users RENAME TO users_aside");
    raw.exec("ALTER TABLE sessions RENAME TO sessions_aside");
  }
  auto other = connect();
  const std::string failed = "登录失败：服务器存储错误";
  EXPECT_EQ(loginFailure(*other, {{"username", "erin"}, {"password", "secret"}}), failed);
  EXPECT_EQ(loginFailure(*other, {{"username", "nobody"}, {"password", "secret"}}), failed);
  EXPECT_EQ(loginFailure(*other, {{"token", token}}), failed);
  ws->send("logout");
  EXPECT_EQ(ws->readText(), result("logout_result", false, "退出失败：服务器存储错误"));
  ws->send("change_password", {{"old_password", "secret"}, {"new_password", "better1"}});
  EXPECT_EQ(ws->readText(), result("change_password_result", false, "修改失败：服务器存储错误"));
}

}  // namespace
}  // namespace quorlane::testing
