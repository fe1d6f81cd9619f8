// The operators' moderation over HTTP: kicking connections and accounts,
// bans, ending rooms and notices, as the players on the other end see them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "admin_fixture.hpp"
#include "support/ws_client.hpp"
#include "util/json.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

// Nothing expires while a test looks: turns wait, dropped seats stay away.
handler::Timings moderationTimings() {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(60000);
  t.takeoverDelay = std::chrono::milliseconds(60000);
  return t;
}

class Moderation : public ::testing::Test {
 protected:
  AdminServer admin_{kAdminPassword, moderationTimings()};
  std::string cookie_ = admin_.loginCookie();
  handler::Hub& hub() { return admin_.server.hub(); }

  Json post(const std::string& path, const Json& body) {
    auto res = admin_.call("POST", path, cookie_, util::encode(body), {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, 200) << path << ": " << res.body;
    return util::decode(res.body);
  }

  std::unique_ptr<WsClient> guest() {
    return std::make_unique<WsClient>(admin_.server.host(), admin_.server.port());
  }

  // Registers the account on first use; the login's answer in `reply`.
  std::unique_ptr<WsClient> player(const std::string& username, Json* reply = nullptr) {
    (void)hub().store->registerUser(username, "pw1234", username);
    auto ws = guest();
    ws->send("login", {{"username", username}, {"password", "pw1234"}});
    Json answer = ws->readUntil("login_result");
    EXPECT_EQ(answer["payload"]["success"], true) << answer;
    if (reply != nullptr) *reply = answer;
    return ws;
  }

  std::int64_t userId(const std::string& username) {
    auto user = hub().store->getProfile(username);
    EXPECT_TRUE(user.ok());
    return user.ok() ? user->id : 0;
  }

  // A player-made room of `host`, `guest` and one bot, its match running;
  // the room's ID.
  std::string matchOfTwo(WsClient& host, WsClient& guest) {
    host.send("create_room", {{"nickname", "Host"}, {"max_players", 4}});
    std::string roomID = host.readUntil("room_created")["payload"]["room_id"];
    guest.send("join_room", {{"room_id", roomID}, {"nickname", "Guest"}});
    guest.readUntil("room_joined");
    host.send("add_bot");
    host.readUntil("room_state");
    host.send("start_game");
    host.readUntil("game_start");
    guest.readUntil("game_start");
    return roomID;
  }

  // The error the connection is told, then its close code.
  static std::pair<std::string, int> endOf(WsClient& ws) {
    Json error = ws.readUntil("error");
    while (ws.readFrame(std::chrono::milliseconds(3000))) {
    }
    return {error["payload"].value("message", ""), ws.closed() ? ws.closeCode() : 0};
  }
};

TEST_F(Moderation, KickedConnectionIsToldWhyAndItsSeatWaitsAsForALostOne) {
  Json login;
  auto alice = player("alice", &login);
  auto bob = player("bob");
  const std::string roomID = matchOfTwo(*alice, *bob);
  auto online = util::decode(admin_.call("GET", "/api/admin/online", cookie_).body);
  std::string aliceConnection;
  for (const auto& row : online) {
    if (row["username"] == "alice") aliceConnection = row["id"];
  }
  ASSERT_FALSE(aliceConnection.empty()) << online;

  EXPECT_EQ(post("/api/admin/kick", {{"connection_id", aliceConnection}, {"reason", "挂机"}}),
            Json({{"ok", true}, {"closed", 1}}));
  EXPECT_EQ(endOf(*alice), std::make_pair(std::string("你已被管理员断开连接：挂机"), 4004));
  // The others see a lost connection, and the seat waits for its player.
  EXPECT_EQ(bob->readUntil("player_disconnected")["payload"]["player_id"], aliceConnection);
  Json again;
  auto back = player("alice", &again);
  EXPECT_EQ(again["payload"]["active_room"], roomID) << again;

  EXPECT_EQ(post("/api/admin/kick", {{"connection_id", aliceConnection}}),
            Json({{"ok", false}, {"message", "连接不存在"}}));
  EXPECT_EQ(post("/api/admin/kick", Json::object()), Json({{"ok", false}, {"message", "缺少参数"}}));
}

TEST_F(Moderation, KickingAnAccountEndsEveryConnectionOfIt) {
  auto first = player("carol");
  auto second = player("carol");
  auto other = player("dave");
  EXPECT_EQ(post("/api/admin/kick", {{"user_id", userId("carol")}}), Json({{"ok", true}, {"closed", 2}}));
  for (auto* ws : {first.get(), second.get()}) {
    EXPECT_EQ(endOf(*ws), std::make_pair(std::string("你已被管理员断开连接"), 4004));
  }
  other->send("heartbeat");
  EXPECT_EQ(other->readUntil("heartbeat_ack")["type"], "heartbeat_ack");
}

TEST_F(Moderation, BanClosesTheAccountAndRefusesItsLoginsUntilLifted) {
  Json login;
  auto byPassword = player("carol", &login);
  const std::string token = login["payload"]["token"];
  auto byToken = guest();
  byToken->send("login", {{"token", token}});
  ASSERT_EQ(byToken->readUntil("login_result")["payload"]["success"], true);
  const std::int64_t id = userId("carol");

  EXPECT_EQ(post("/api/admin/ban", {{"id", id}}), Json({{"ok", true}, {"closed", 2}}));
  for (auto* ws : {byPassword.get(), byToken.get()}) {
    EXPECT_EQ(endOf(*ws), std::make_pair(std::string("账号已被封禁"), 4005));
  }
  const Json refused = {{"success", false}, {"message", "账号已被封禁"}};
  for (const Json& attempt : {Json{{"username", "carol"}, {"password", "pw1234"}}, Json{{"token", token}}}) {
    auto ws = guest();
    ws->send("login", attempt);
    EXPECT_EQ(ws->readUntil("login_result")["payload"], refused) << attempt;
  }
  auto users = util::decode(admin_.call("GET", "/api/admin/users?q=carol", cookie_).body);
  ASSERT_EQ(users["users"].size(), 1u) << users;
  EXPECT_EQ(users["users"][0]["banned"], true);

  EXPECT_EQ(post("/api/admin/unban", {{"id", id}}), Json({{"ok", true}}));
  player("carol");
  EXPECT_EQ(post("/api/admin/ban", {{"id", id + 1000}}), Json({{"ok", false}, {"message", "用户不存在"}}));
}

TEST_F(Moderation, EndingARoomEndsItsMatchForEveryoneAndRemovesIt) {
  auto alice = player("alice");
  auto bob = player("bob");
  const std::string roomID = matchOfTwo(*alice, *bob);
  ASSERT_NE(hub().findMatch(roomID), nullptr);

  EXPECT_EQ(post("/api/admin/end_room", {{"room_id", roomID}, {"message", "维护"}}),
            Json({{"ok", true}, {"players", 2}}));
  const Json notice = {{"payload", {{"message", "维护"}, {"room_id", roomID}, {"scope", "room"}}},
                       {"type", "server_notice"}};
  for (auto* ws : {alice.get(), bob.get()}) {
    EXPECT_EQ(ws->readUntil("server_notice"), notice);
    EXPECT_EQ(ws->readJson()["type"], "room_left");
  }
  EXPECT_EQ(hub().roomMgr->getRoom(roomID), nullptr);
  EXPECT_EQ(hub().findMatch(roomID), nullptr);
  // Both are in the lobby, free to sit down again.
  alice->send("join_room", {{"room_id", "TEST4"}, {"nickname", "Alice"}});
  EXPECT_EQ(alice->readUntil("room_joined")["payload"]["room_id"], "TEST4");

  EXPECT_EQ(post("/api/admin/end_room", {{"room_id", roomID}}),
            Json({{"ok", false}, {"message", "房间不存在"}}));
}

TEST_F(Moderation, AnEndedTestRoomIsBackToWaitingWithItsBots) {
  auto alice = player("alice");
  alice->send("join_room", {{"room_id", "TEST3"}, {"nickname", "Alice"}});
  alice->readUntil("room_state");
  alice->send("start_game");
  alice->readUntil("game_start");

  EXPECT_EQ(post("/api/admin/end_room", {{"room_id", "TEST3"}}), Json({{"ok", true}, {"players", 1}}));
  EXPECT_EQ(alice->readUntil("server_notice")["payload"]["message"], "房间已被管理员关闭");
  auto room = hub().roomMgr->getRoom("TEST3");
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(hub().findMatch("TEST3"), nullptr);
  std::shared_lock lock(room->mu);
  EXPECT_EQ(room->state, room::RoomState::Waiting);
  EXPECT_EQ(room->players.size(), 2u);
  EXPECT_FALSE(room->hasHumanSeatLocked());
}

TEST_F(Moderation, NoticesReachEveryoneOrOneRoom) {
  auto seated = player("alice");
  seated->send("join_room", {{"room_id", "TEST4"}, {"nickname", "Alice"}});
  seated->readUntil("room_state");
  auto lobby = player("bob");
  auto visitor = guest();
  visitor->send("heartbeat");
  visitor->readUntil("heartbeat_ack");

  EXPECT_EQ(post("/api/admin/notice", {{"message", "维护将在 10 分钟后开始"}}),
            Json({{"ok", true}, {"sent", 3}}));
  for (auto* ws : {seated.get(), lobby.get(), visitor.get()}) {
    EXPECT_EQ(ws->readUntil("server_notice")["payload"],
              Json({{"message", "维护将在 10 分钟后开始"}, {"scope", "all"}}));
  }
  EXPECT_EQ(post("/api/admin/notice", {{"message", "本桌请注意"}, {"room_id", "TEST4"}}),
            Json({{"ok", true}, {"sent", 1}}));
  EXPECT_EQ(seated->readUntil("server_notice")["payload"]["message"], "本桌请注意");
  EXPECT_TRUE(lobby->silentFor(std::chrono::milliseconds(200)));

  struct Refusal {
    Json body;
    const char* message;
  };
  const Refusal refusals[] = {
      {{{"message", ""}}, "请输入通知内容"},
      {{{"message", "x"}, {"room_id", "NOROOM"}}, "房间不存在"},
      {{{"message", std::string(1001, 'x')}}, "内容过长"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(post("/api/admin/notice", r.body), Json({{"ok", false}, {"message", r.message}})) << r.body;
  }
}

TEST_F(Moderation, UserListSearchesPagesAndShowsWhoIsOnlineOrBanned) {
  for (const char* name : {"anna", "annabel", "bert", "hanna"})
    ASSERT_TRUE(hub().store->registerUser(name, "pw1234", ""));
  auto online = player("annabel");
  post("/api/admin/ban", {{"id", userId("hanna")}});

  auto res = admin_.call("GET", "/api/admin/users?q=ANN&page=1&size=2&sort=username", cookie_);
  ASSERT_EQ(res.status, 200);
  Json page = util::decode(res.body);
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["size"], 2);
  EXPECT_EQ(page["sort"], "username");
  ASSERT_EQ(page["users"].size(), 2u) << page;
  EXPECT_EQ(page["users"][0]["username"], "anna");
  EXPECT_EQ(page["users"][0]["online"], false);
  EXPECT_EQ(page["users"][1]["username"], "annabel");
  EXPECT_EQ(page["users"][1]["online"], true);
  EXPECT_FALSE(page["users"][1]["last_login"].is_null());
  Json next =
      util::decode(admin_.call("GET", "/api/admin/users?q=ANN&page=2&size=2&sort=username", cookie_).body);
  ASSERT_EQ(next["users"].size(), 1u);
  EXPECT_EQ(next["users"][0]["username"], "hanna");
  EXPECT_EQ(next["users"][0]["banned"], true);

  // Without parameters: the whole list, as it always was, with the new keys.
  Json all = util::decode(admin_.call("GET", "/api/admin/users", cookie_).body);
  ASSERT_TRUE(all.is_array());
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["username"], "hanna");
  EXPECT_EQ(all[0]["banned"], true);

  auto bad = admin_.call("GET", "/api/admin/users?sort=password_hash", cookie_);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\":\"unknown sort\"}\n");
}

}  // namespace
}  // namespace quorlane::testing
