// The account messages over real connections: replies byte for byte where
// they are fixed, and the session fields they leave on the connection.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>

#include "handler/hub.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

bool isHex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class AccountTest : public ::testing::Test {
 protected:
  TestServer server_;

  std::unique_ptr<WsClient> connect() { return std::make_unique<WsClient>(server_.host(), server_.port()); }

  // Sends one message and returns the payload of the reply of `replyType`.
  Json ask(WsClient& ws, const std::string& type, const Json& payload, const std::string& replyType) {
    ws.send(type, payload);
    auto msg = ws.readJson();
    EXPECT_EQ(util::str(msg, "type"), replyType) << msg.dump();
    return msg.is_object() && msg.contains("payload") ? msg["payload"] : Json();
  }

  void registerUser(WsClient& ws, const std::string& username, const std::string& password,
                    const std::string& nickname = "") {
    auto reply = ask(ws, "register", {{"username", username}, {"password", password}, {"nickname", nickname}},
                     "register_result");
    ASSERT_EQ(reply["success"], true) << reply.dump();
  }

  Json login(WsClient& ws, const Json& payload) {
    auto reply = ask(ws, "login", payload, "login_result");
    EXPECT_EQ(reply["success"], true) << reply.dump();
    return reply;
  }

  // The session fields of the one connection, as the online list shows them.
  Json sessionOf(const std::string& clientID) {
    auto list = server_.hub().onlineClientsList();
    for (const auto& entry : list) {
      if (entry["id"] == clientID) return entry;
    }
    ADD_FAILURE() << "client " << clientID << " is not online";
    return nullptr;
  }

  // The ID of the connection logged in as `username`.
  std::string clientIDOf(const std::string& username) {
    auto list = server_.hub().onlineClientsList();
    for (const auto& entry : list) {
      if (entry["username"] == username) return entry["id"];
    }
    ADD_FAILURE() << username << " is not logged in anywhere";
    return "";
  }
};

TEST_F(AccountTest, RegisterAnswersEachCaseExactly) {
  auto ws = connect();
  const std::string badLengths =
      R"({"payload":{"message":"用户名至少2位，密码至少4位","success":false},"type":"register_result"})";
  struct Case {
    Json payload;
    std::string reply;
  };
  // One connection, in this order: the duplicate relies on the first success.
  const Case cases[] = {
      {{{"username", "a"}, {"password", "secret"}}, badLengths},
      {{{"username", "alice"}, {"password", "abc"}}, badLengths},
      {{{"username", 42}, {"password", "secret"}}, badLengths},
      {{{"username", "alice"}, {"password", "secret"}},
       R"({"payload":{"message":"注册成功","nickname":"alice","success":true,"username":"alice"},"type":"register_result"})"},
      {{{"username", "alice"}, {"password", "other1"}, {"nickname", "A2"}},
       R"({"payload":{"message":"用户名已存在","success":false},"type":"register_result"})"},
      {{{"username", "Alice"}, {"password", "secret"}, {"nickname", "<爱丽丝>"}},
       R"({"payload":{"message":"注册成功","nickname":"\u003c爱丽丝\u003e","success":true,"username":"Alice"},"type":"register_result"})"},
  };
  for (const auto& c : cases) {
    ws->send("register", c.payload);
    EXPECT_EQ(ws->readText(), c.reply) << c.payload.dump();
  }
  // Registering does not log the connection in.
  ws->send("update_profile", {{"bio", "x"}});
  EXPECT_EQ(ws->readText(), R"({"payload":{"message":"未登录"},"type":"error"})");
}

TEST_F(AccountTest, PasswordAndTokenLoginsFillTheSessionAndAnswerWithTheirRecords) {
  auto first = connect();
  registerUser(*first, "bob", "secret", "Bob");
  auto firstLogin = login(*first, {{"username", "bob"}, {"password", "secret"}});
  std::string firstToken = firstLogin["token"];
  EXPECT_TRUE(isHex64(firstToken)) << firstToken;
  EXPECT_EQ(firstLogin, (Json{{"success", true},
                              {"token", firstToken},
                              {"username", "bob"},
                              {"nickname", "Bob"},
                              {"avatar", ""},
                              {"bio", ""}}));
  ask(*first, "update_profile", {{"nickname", "Bobby"}, {"bio", "hi"}, {"avatar", "a3"}}, "profile_updated");

  // A password login reads the current record and opens a new session.
  auto second = connect();
  auto secondLogin = login(*second, {{"username", "bob"}, {"password", "secret"}, {"version", "1.2.3"}});
  std::string secondToken = secondLogin["token"];
  EXPECT_TRUE(isHex64(secondToken));
  EXPECT_NE(secondToken, firstToken);
  EXPECT_EQ(secondLogin, (Json{{"success", true},
                               {"token", secondToken},
                               {"username", "bob"},
                               {"nickname", "Bobby"},
                               {"avatar", "a3"},
                               {"bio", "hi"}}));

  // A token login returns what the session recorded: the nickname of that
  // time, no avatar or bio, and the very token it was given. A token wins
  // over a wrong password sent alongside.
  auto third = connect();
  auto tokenLogin = login(
      *third, {{"token", firstToken}, {"username", "nobody"}, {"password", "wrong"}, {"version", "1.2.4"}});
  EXPECT_EQ(tokenLogin, (Json{{"success", true},
                              {"token", firstToken},
                              {"username", "bob"},
                              {"nickname", "Bob"},
                              {"avatar", ""},
                              {"bio", ""}}));
  // A version that is not a string leaves the reported one in place.
  login(*third, {{"token", firstToken}, {"version", 7}});

  // Each connection carries its own session: the first changed its nickname
  // with the profile and reported no version, the third holds the token
  // session's nickname.
  std::multiset<std::pair<std::string, std::string>> sessions;
  for (const auto& entry : server_.hub().onlineClientsList()) {
    EXPECT_EQ(entry["username"], "bob");
    sessions.insert({entry["nickname"].get<std::string>(), entry["version"].get<std::string>()});
  }
  EXPECT_EQ(sessions, (std::multiset<std::pair<std::string, std::string>>{
                          {"Bob", "1.2.4"}, {"Bobby", ""}, {"Bobby", "1.2.3"}}));
}

TEST_F(AccountTest, FailedLoginsReportTheStoreTextAndLeaveTheSessionAsItWas) {
  auto ws = connect();
  registerUser(*ws, "carol", "secret", "Carol");
  login(*ws, {{"username", "carol"}, {"password", "secret"}, {"version", "2.0"}});
  std::string id = clientIDOf("carol");
  struct Case {
    Json payload;
    std::string message;
  };
  const Case cases[] = {
      {{{"username", "nobody"}, {"password", "secret"}}, "用户不存在"},
      {{{"username", "carol"}, {"password", "wrong!"}}, "密码错误"},
      {{{"username", "CAROL"}, {"password", "secret"}}, "用户不存在"},
      // An unknown token fails even with the right password beside it.
      {{{"token", "deadbeef"}, {"username", "carol"}, {"password", "secret"}}, "无效的令牌"},
      {nullptr, "用户不存在"},
  };
  for (const auto& c : cases) {
    ws->send("login", c.payload);
    EXPECT_EQ(ws->readText(),
              R"({"payload":{"message":")" + c.message + R"(","success":false},"type":"login_result"})")
        << c.payload.dump();
    EXPECT_EQ(
        sessionOf(id),
        (Json{
            {"id", id}, {"username", "carol"}, {"nickname", "Carol"}, {"room_id", ""}, {"version", "2.0"}}));
  }
  // Still logged in.
  ask(*ws, "update_profile", {{"bio", "still here"}}, "profile_updated");
}

TEST_F(AccountTest, ProfileUpdateNeedsALoginAndReplacesAllThreeFields) {
  auto ws = connect();
  ws->send("update_profile", {{"nickname", "x"}, {"bio", "y"}, {"avatar", "z"}});
  EXPECT_EQ(ws->readText(), R"({"payload":{"message":"未登录"},"type":"error"})");

  registerUser(*ws, "dave", "secret", "Dave");
  login(*ws, {{"username", "dave"}, {"password", "secret"}});
  ws->send("update_profile", {{"nickname", "D<1>"}, {"bio", "b1"}, {"avatar", "av1"}});
  EXPECT_EQ(
      ws->readText(),
      R"({"payload":{"avatar":"av1","bio":"b1","nickname":"D\u003c1\u003e","success":true},"type":"profile_updated"})");
  // Only a bio: the nickname stays the session's, the avatar is cleared.
  ws->send("update_profile", {{"bio", "b2"}, {"nickname", 3}});
  EXPECT_EQ(
      ws->readText(),
      R"({"payload":{"avatar":"","bio":"b2","nickname":"D\u003c1\u003e","success":true},"type":"profile_updated"})");
  EXPECT_EQ(sessionOf(clientIDOf("dave"))["nickname"], "D<1>");

  // What was stored is what anybody reads back, without logging in.
  auto guest = connect();
  guest->send("get_profile", {{"username", "dave"}});
  EXPECT_EQ(
      guest->readText(),
      R"({"payload":{"avatar":"","bio":"b2","nickname":"D\u003c1\u003e","success":true,"username":"dave"},"type":"profile_info"})");
}

TEST_F(AccountTest, OverLongAndMalformedFieldsAreRefusedBeforeTheStore) {
  auto ws = connect();
  registerUser(*ws, "kim", "secret", "Kim");
  const std::string name33(33, 'k');
  const std::string password1025(1025, 'p');
  std::string nickname33;
  for (int i = 0; i < 33; ++i) nickname33 += "金";
  const std::string bio501(501, 'b');
  const std::string avatar2049(2049, 'a');
  auto refusal = [](const std::string& type, const std::string& message) {
    return Json{{"type", type}, {"payload", {{"success", false}, {"message", message}}}};
  };
  auto profileRefusal = [](const std::string& nickname, const std::string& bio, const std::string& avatar,
                           const std::string& message) {
    return Json{{"type", "profile_updated"},
                {"payload",
                 {{"success", false},
                  {"message", message},
                  {"nickname", nickname},
                  {"bio", bio},
                  {"avatar", avatar}}}};
  };
  struct Case {
    std::string type;
    Json payload;
    Json reply;
  };
  // In this order on one connection: the logins fail (kim's password login
  // would otherwise answer "密码错误"), the last login succeeds, and the
  // profile updates need it.
  const Case cases[] = {
      {"register",
       {{"username", name33}, {"password", "secret"}},
       refusal("register_result", "用户名最多32位")},
      {"register",
       {{"username", std::string("ki\0m", 4)}, {"password", "secret"}},
       refusal("register_result", "用户名含有非法字符")},
      {"register",
       {{"username", " kim2"}, {"password", "secret"}},
       refusal("register_result", "用户名含有非法字符")},
      {"register",
       {{"username", "kim3"}, {"password", password1025}},
       refusal("register_result", "密码最多1024位")},
      {"register",
       {{"username", "kim4"}, {"password", "secret"}, {"nickname", nickname33}},
       refusal("register_result", "昵称最多32个字")},
      {"login", {{"username", name33}, {"password", "secret"}}, refusal("login_result", "用户名最多32位")},
      {"login", {{"username", "kim"}, {"password", password1025}}, refusal("login_result", "密码最多1024位")},
      {"login", {{"username", "kim"}, {"password", "secret"}}, nullptr},
      {"update_profile", {{"nickname", nickname33}}, profileRefusal(nickname33, "", "", "昵称最多32个字")},
      {"update_profile",
       {{"nickname", "K\nim"}, {"bio", "b"}},
       profileRefusal("K\nim", "b", "", "昵称含有非法字符")},
      {"update_profile", {{"bio", bio501}}, profileRefusal("Kim", bio501, "", "简介最多500个字")},
      {"update_profile", {{"avatar", avatar2049}}, profileRefusal("Kim", "", avatar2049, "头像地址过长")},
  };
  for (const auto& c : cases) {
    ws->send(c.type, c.payload);
    auto reply = ws->readJson();
    if (c.reply.is_null()) {
      EXPECT_EQ(reply["payload"]["success"], true) << reply.dump();
    } else {
      EXPECT_EQ(reply, c.reply) << c.type << " " << c.payload.dump().substr(0, 200);
    }
  }
  // Nothing was stored: no new account, kim's profile and session as before.
  EXPECT_EQ(*server_.hub().store->countUsers(), 1);
  EXPECT_EQ(sessionOf(clientIDOf("kim"))["nickname"], "Kim");
  ws->send("get_profile", {{"username", "kim"}});
  EXPECT_EQ(
      ws->readText(),
      R"({"payload":{"avatar":"","bio":"","nickname":"Kim","success":true,"username":"kim"},"type":"profile_info"})");
}

TEST_F(AccountTest, ProfileUpdateThatWritesNoRowFailsAndKeepsTheNickname) {
  auto setup = connect();
  registerUser(*setup, "lena", "secret", "Lena");
  registerUser(*setup, "mark", "secret", "Mark");
  auto lena = connect();
  login(*lena, {{"username", "lena"}, {"password", "secret"}});
  auto mark = connect();
  login(*mark, {{"username", "mark"}, {"password", "secret"}});

  // Lena's account is deleted (as the administrators can) while she stays
  // connected; Mark's row is there but the database refuses to write it.
  db::Store& store = *server_.hub().store;
  auto lenaRecord = store.getProfile("lena");
  ASSERT_TRUE(lenaRecord.ok());
  ASSERT_TRUE(store.deleteUser(lenaRecord->id).ok());
  {
    SQLite::Database raw((std::filesystem::path(server_.dataDir()) / "game.db").string(),
                         SQLite::OPEN_READWRITE);
    raw.exec("CREATE TRIGGER frozen BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, 'users frozen'); END");
  }

  const std::string failed =
      R"({"payload":{"avatar":"a1","bio":"b1","message":"更新失败","nickname":"New","success":false},"type":"profile_updated"})";
  for (auto* ws : {lena.get(), mark.get()}) {
    ws->send("update_profile", {{"nickname", "New"}, {"bio", "b1"}, {"avatar", "a1"}});
    EXPECT_EQ(ws->readText(), failed);
  }
  EXPECT_EQ(sessionOf(clientIDOf("lena"))["nickname"], "Lena");
  EXPECT_EQ(sessionOf(clientIDOf("mark"))["nickname"], "Mark");
  EXPECT_EQ(store.getProfile("mark")->nickname, "Mark");
}

// When the database refuses a write, the player learns that the server could
// not store it - not that the name is taken, and never the database's words.
TEST_F(AccountTest, DatabaseFailuresAnswerFixedTextsInsteadOfTheDatabases) {
  auto ws = connect();
  registerUser(*ws, "nina", "secret");
  {
    SQLite::Database raw((std::filesystem::path(server_.dataDir()) / "game.db").string(),
                         SQLite::OPEN_READWRITE);
    raw.exec("CREATE TRIGGER closed BEFORE INSERT ON users BEGIN SELECT RAISE(ABORT, 'users closed'); END");
    raw.exec(
        "CREATE TRIGGER no_sessions BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'no sessions'); END");
  }
  const std::string registerFailed =
      R"({"payload":{"message":"注册失败：服务器存储错误","success":false},"type":"register_result"})";
  struct Case {
    std::string type;
    Json payload;
    std::string reply;
  };
  const Case cases[] = {
      {"register", {{"username", "oscar"}, {"password", "secret"}}, registerFailed},
      // The taken name is no exception: the database failed before it could tell.
      {"register", {{"username", "nina"}, {"password", "secret"}}, registerFailed},
      // The refusals that are no database failure answer as ever.
      {"register",
       {{"username", "o"}, {"password", "secret"}},
       R"({"payload":{"message":"用户名至少2位，密码至少4位","success":false},"type":"register_result"})"},
      {"login",
       {{"username", "nina"}, {"password", "wrong!"}},
       R"({"payload":{"message":"密码错误","success":false},"type":"login_result"})"},
      // The password is right but no session can be opened.
      {"login",
       {{"username", "nina"}, {"password", "secret"}},
       R"({"payload":{"message":"登录失败：服务器存储错误","success":false},"type":"login_result"})"},
  };
  for (const auto& c : cases) {
    ws->send(c.type, c.payload);
    EXPECT_EQ(ws->readText(), c.reply) << c.type << " " << c.payload.dump();
  }
  EXPECT_EQ(*server_.hub().store->countUsers(), 1);
  // Not logged in by the failed login.
  ws->send("update_profile", {{"bio", "x"}});
  EXPECT_EQ(ws->readText(), R"({"payload":{"message":"未登录"},"type":"error"})");
}

TEST_F(AccountTest, UnknownProfileAnswersOnlyFailure) {
  auto ws = connect();
  for (const Json& payload : {Json{{"username", "ghost"}}, Json{{"username", 1}}, Json()}) {
    ws->send("get_profile", payload);
    EXPECT_EQ(ws->readText(), R"({"payload":{"success":false},"type":"profile_info"})") << payload.dump();
  }
}

TEST_F(AccountTest, LoginPointsAtASeatStillHeldUnderTheAccount) {
  auto ws = connect();
  registerUser(*ws, "erin", "secret");
  registerUser(*ws, "frank", "secret");
  // A seat left behind by an earlier connection of erin's, in a match that
  // is under way; frank's name is on nothing.
  auto& rooms = *server_.hub().roomMgr;
  auto room = rooms.createRoom("oldconnectid", "erin", 4);
  ASSERT_TRUE(room);
  {
    std::unique_lock lock(room->mu);
    room->players.at("oldconnectid").username = "erin";
    room->state = room::RoomState::Playing;
  }
  rooms.disconnectPlayer(room->id, "oldconnectid");

  auto erin = login(*ws, {{"username", "erin"}, {"password", "secret"}});
  EXPECT_EQ(erin["active_room"], room->id);
  EXPECT_EQ(erin["active_player_id"], "oldconnectid");
  // The token login finds it the same way.
  auto again = connect();
  auto byToken = login(*again, {{"token", erin["token"]}});
  EXPECT_EQ(byToken["active_room"], room->id);
  EXPECT_EQ(byToken["active_player_id"], "oldconnectid");

  auto frank = login(*ws, {{"username", "frank"}, {"password", "secret"}});
  EXPECT_FALSE(frank.contains("active_room")) << frank.dump();
  EXPECT_FALSE(frank.contains("active_player_id")) << frank.dump();
}

TEST_F(AccountTest, MessagesAreAnsweredInTheOrderTheyArrived) {
  // The store answers on its own threads; a heartbeat, which needs no store,
  // must still wait its turn behind the account messages before it.
  auto ws = connect();
  ws->send("register", {{"username", "gina"}, {"password", "secret"}});
  ws->send("login", {{"username", "gina"}, {"password", "secret"}});
  ws->send("get_profile", {{"username", "gina"}});
  ws->send("update_profile", {{"bio", "b"}});
  ws->send("heartbeat");
  for (const char* type :
       {"register_result", "login_result", "profile_info", "profile_updated", "heartbeat_ack"}) {
    auto msg = ws->readJson();
    EXPECT_EQ(util::str(msg, "type"), type) << msg.dump();
    if (msg.contains("payload")) {
      EXPECT_EQ(msg["payload"]["success"], true) << msg.dump();
    }
  }
}

}  // namespace
}  // namespace quorlane::testing
