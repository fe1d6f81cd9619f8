// Three instances of the executable sharing one PostgreSQL (accounts) and one
// Redis (presence, the room directory, messages between instances), as an
// operator runs them behind a proxy. A room lives on the instance that made
// it; players of the other instances list it, join it, play in it and come
// back to it through any instance, and see exactly what a player of the
// room's own instance sees. When an instance dies, another takes its
// running matches over within its registration's lifetime.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/cluster_e2e.hpp"

namespace quorlane::testing::cluster_e2e {
namespace {

using util::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Nothing is checked before the secret, so no Redis is needed: the URL
// points nowhere.
TEST(ClusterSecret, ClusterModeWithoutAUsableSecretRefusesToStart) {
  struct Case {
    const char* name;
    std::optional<std::string> secret;
    const char* says;
  };
  const Case cases[] = {
      {"none", std::nullopt, "cluster mode needs QUORLANE_CLUSTER_SECRET"},
      {"empty", "", "cluster mode needs QUORLANE_CLUSTER_SECRET"},
      {"fifteen bytes", "fifteen bytes.!", "QUORLANE_CLUSTER_SECRET is too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    std::vector<std::pair<std::string, std::string>> env = {
        {"QUORLANE_REDIS_URL", "redis://127.0.0.1:" + std::to_string(freePort()) + "/0"}};
    if (c.secret) env.emplace_back("QUORLANE_CLUSTER_SECRET", *c.secret);
    ServerProcess server("127.0.0.1:" + std::to_string(freePort()), data.path(), env);
    EXPECT_EQ(server.waitExit(30s), 1);
    std::string log = server.log();
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    if (c.secret && !c.secret->empty()) {
      EXPECT_EQ(log.find(*c.secret), std::string::npos) << log;
    }
  }
}

TEST_F(ClusterOfExecutables, PlayersOfEveryInstanceShareAccountsAndPlayInOneRoomSeeingWhatALocalPlayerSees) {
  auto alice = connect(0);
  auto bob = connect(1);
  auto carol = connect(2);
  ASSERT_TRUE(alice && bob && carol);

  // Accounts are shared: made on instance 1, usable on instance 2, taken on 3.
  alice->send("register", {{"username", "alice"}, {"password", "secret-a"}});
  ASSERT_EQ(payloadOf(*alice, "register_result")["success"], true);
  alice->send("register", {{"username", "bob"}, {"password", "secret-b"}, {"nickname", "Bob"}});
  ASSERT_EQ(payloadOf(*alice, "register_result")["success"], true);
  Json bobLogin = logIn(*bob, {{"username", "bob"}, {"password", "secret-b"}});
  ASSERT_EQ(bobLogin["success"], true) << bobLogin.dump();
  EXPECT_EQ(bobLogin["nickname"], "Bob");
  carol->send("register", {{"username", "bob"}, {"password", "another"}});
  EXPECT_EQ(payloadOf(*carol, "register_result")["message"], "用户名已存在");
  ASSERT_EQ(logIn(*alice, {{"username", "alice"}, {"password", "secret-a"}})["success"], true);

  // Each instance lists its own four test rooms and nobody else's.
  for (WsClient* ws : {alice.get(), bob.get(), carol.get()}) {
    EXPECT_EQ(testRoomsIn(listRooms(*ws)), kOwnTestRooms);
  }

  Seat a{"alice (instance 1, the room's)", alice.get()};
  Seat b{"bob (instance 2)", bob.get()};
  Seat c{"carol (instance 3)", carol.get()};
  std::string roomId = createRoom(*alice, "Alice", 3, a.id);
  ASSERT_FALSE(roomId.empty());
  b.id = joinFromAfar(*bob, roomId, "Bob");
  // The directory follows the room: instance 3 sees bob's seat in the row.
  Json rooms = listUntil(*carol, Clock::now() + kSpread,
                         [&](const Json& r) { return util::num(rowOf(r, roomId), "player_count") == 2; });
  EXPECT_EQ(rowOf(rooms, roomId), Json({{"max_players", 3},
                                        {"player_count", 2},
                                        {"real_players", 2},
                                        {"room_id", roomId},
                                        {"state", "waiting"}}));
  c.id = joinFromAfar(*carol, roomId, "Carol");
  ASSERT_FALSE(a.id.empty() || b.id.empty() || c.id.empty());
  EXPECT_EQ(testRoomsIn(listRooms(*carol)), kOwnTestRooms);

  // Chat from a remote seat reaches everybody with the same bytes.
  carol->send("send_chat", {{"text", "你好 <all> & welcome"}});
  std::string chatAlice = nextText(*alice, "chat", Clock::now() + 5s);
  EXPECT_FALSE(chatAlice.empty());
  EXPECT_EQ(nextText(*bob, "chat", Clock::now() + 5s), chatAlice);
  EXPECT_EQ(nextText(*carol, "chat", Clock::now() + 5s), chatAlice);
  EXPECT_EQ(util::decode(chatAlice)["payload"],
            Json({{"nickname", "Carol"}, {"sender_id", c.id}, {"text", "你好 <all> & welcome"}}));

  alice->send("start_game");
  playToTheEnd({&a, &b, &c}, 40s);
  if (HasFatalFailure()) return;

  for (Seat* s : {&a, &b, &c}) {
    SCOPED_TRACE(s->name);
    ASSERT_GE(s->texts.size(), 2u);
    Json start = util::decode(s->texts[0]);
    EXPECT_EQ(start["type"], "game_start");
    EXPECT_EQ(start["payload"]["your_player_id"], s->id);
    EXPECT_EQ(start["payload"]["player_count"], 3);
    EXPECT_EQ(util::str(util::decode(s->texts[1]), "type"), "state_snapshot");
    Json last = util::decode(s->texts.back());
    EXPECT_EQ(last["payload"]["state"], "waiting");
    EXPECT_EQ(last["payload"]["your_player_id"], s->id);
  }
  // A remote player is told everything a local one is, in the same order,
  // and whatever is the same for everybody arrives with the same bytes.
  EXPECT_EQ(typesOf(b.texts), typesOf(a.texts));
  EXPECT_EQ(typesOf(c.texts), typesOf(a.texts));
  for (const char* shared : {"game_log", "settlement_result", "game_end"}) {
    SCOPED_TRACE(shared);
    auto local = textsOfType(a.texts, shared);
    EXPECT_FALSE(local.empty());
    EXPECT_EQ(textsOfType(b.texts, shared), local);
    EXPECT_EQ(textsOfType(c.texts, shared), local);
  }
}

TEST_F(ClusterOfExecutables, APlayerComesBackThroughAnotherInstanceAndADeadInstancesMatchGoesOnElsewhere) {
  auto alice = connect(0);
  auto bob = connect(1);
  auto carol = connect(2);
  auto dave = connect(1);
  ASSERT_TRUE(alice && bob && carol && dave);
  alice->send("register", {{"username", "bob"}, {"password", "secret-b"}, {"nickname", "Bob"}});
  ASSERT_EQ(payloadOf(*alice, "register_result")["success"], true);
  Json bobLogin = logIn(*bob, {{"username", "bob"}, {"password", "secret-b"}});
  ASSERT_EQ(bobLogin["success"], true) << bobLogin.dump();

  std::string aliceId;
  std::string roomId = createRoom(*alice, "Alice", 4, aliceId);
  ASSERT_FALSE(roomId.empty());
  std::string bobId = joinFromAfar(*bob, roomId, "Bob");
  std::string carolId = joinFromAfar(*carol, roomId, "Carol");
  std::string daveId = joinFromAfar(*dave, roomId, "Dave");
  ASSERT_FALSE(bobId.empty() || carolId.empty() || daveId.empty());
  // A seat the account holds on another instance is named at login there,
  // once the directory has spread.
  auto bobElsewhere = connect(2);
  Json seated = logIn(*bobElsewhere, {{"token", bobLogin["token"]}});
  for (auto deadline = Clock::now() + kSpread; seated["active_room"] != roomId && Clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    seated = logIn(*bobElsewhere, {{"token", bobLogin["token"]}});
  }
  EXPECT_EQ(seated["active_room"], roomId) << seated.dump();
  EXPECT_EQ(seated["active_player_id"], bobId) << seated.dump();
  bobElsewhere.reset();

  alice->send("start_game");
  Json startViews[4];
  WsClient* players[4] = {alice.get(), bob.get(), carol.get(), dave.get()};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(payloadOf(*players[i], "game_start").is_null());
    startViews[i] = payloadOf(*players[i], "state_snapshot");
  }

  // Bob's connection to instance 2 drops in the middle of the match; the
  // others, local and remote, are told so in the same words.
  bob.reset();
  std::string dropped = nextText(*alice, "player_disconnected", Clock::now() + 5s);
  EXPECT_EQ(util::decode(dropped)["payload"],
            Json({{"message", "Bob 断线了"}, {"nickname", "Bob"}, {"player_id", bobId}}));
  EXPECT_EQ(nextText(*carol, "player_disconnected", Clock::now() + 5s), dropped);
  EXPECT_EQ(nextText(*dave, "player_disconnected", Clock::now() + 5s), dropped);

  // He comes back through instance 3.
  auto bobAgain = connect(2);
  ASSERT_TRUE(bobAgain);
  Json login = logIn(*bobAgain, {{"token", bobLogin["token"]}});
  ASSERT_EQ(login["success"], true) << login.dump();
  EXPECT_EQ(login["active_room"], roomId) << login.dump();
  EXPECT_EQ(login["active_player_id"], bobId) << login.dump();
  bobAgain->send("rejoin_room", {{"room_id", roomId}, {"player_id", bobId}});
  std::vector<Json> answers;
  for (int i = 0; i < 6; ++i) answers.push_back(bobAgain->readJson(5s));
  std::vector<std::string> types;
  for (const auto& m : answers) types.push_back(util::str(m, "type"));
  ASSERT_EQ(types, (std::vector<std::string>{"game_start", "state_snapshot", "turn_timer", "room_state",
                                             "rejoin_result", "match_history"}));
  std::string bobNewId = util::str(answers[0]["payload"], "your_player_id");
  EXPECT_NE(bobNewId, bobId);
  EXPECT_EQ(answers[0]["payload"]["rejoin"], true);
  EXPECT_EQ(answers[0]["payload"]["player_count"], 4);
  EXPECT_EQ(answers[1]["payload"]["your_player_id"], bobNewId);
  EXPECT_EQ(answers[4]["payload"], Json({{"room_id", roomId}, {"success", true}}));
  Json carolsRoom = payloadOf(*carol, "room_state");
  EXPECT_NE(carolsRoom.dump().find(bobNewId), std::string::npos) << carolsRoom.dump();

  // The match goes on for everybody, the returned seat included: whoever's
  // turn it is puts a card into harmony, from its own view of its hand.
  Json view = answers[1]["payload"];
  WsClient* mover = bobAgain.get();
  std::string current = util::str(view, "current_turn");
  for (int i : {0, 2, 3}) {
    if (util::str(startViews[i], "your_player_id") == current) {
      mover = players[i];
      view = startViews[i];
    }
  }
  ASSERT_EQ(util::str(view, "turn_phase"), "select_card") << view.dump();
  mover->send("select_card", {{"card_uid", playableCard(view)}});
  mover->send("confirm_action", {{"action", "harmony"}});
  for (WsClient* ws : {alice.get(), bobAgain.get(), carol.get(), dave.get()}) {
    auto deadline = Clock::now() + 5s;
    std::string line;
    while (line.find(" 将一张牌放入了调和区") == std::string::npos) {
      line = nextText(*ws, "game_log", deadline);
      if (line.empty()) break;
    }
  }

  // Instance 2's admin figures cover every instance.
  auto session = adminSession(port(1));
  auto online = [&] { return onlineIds(port(1), session); };
  auto onlineCount = [&] {
    return util::num(adminGet(port(1), session, "/api/admin/stats"), "online_clients");
  };
  auto allOnline = std::vector<std::string>{aliceId, bobNewId, carolId, daveId};
  std::sort(allOnline.begin(), allOnline.end());
  EXPECT_EQ(pollUntil(Clock::now() + kSpread, online, allOnline), allOnline);
  EXPECT_EQ(pollUntil(Clock::now() + kSpread, onlineCount, std::int64_t{4}), 4);
  // Each row names the room its player sits in, wherever that room lives.
  for (const auto& row : adminGet(port(1), session, "/api/admin/online")) {
    EXPECT_EQ(row["room_id"], roomId) << row.dump();
  }

  // Instance 1 dies with the room on it. Another instance takes the match
  // over: nobody of the live instances is told they left, and the match goes
  // on for them there (alice, a guest of the dead instance, cannot come
  // back: the bots play her seat).
  WsClient* remote[3] = {bobAgain.get(), carol.get(), dave.get()};
  const std::string remoteIds[3] = {bobNewId, carolId, daveId};
  // What came before: every view read after the crash is the new
  // instance's.
  for (WsClient* ws : remote) {
    while (ws->readText(200ms)) {
    }
  }
  process(0).kill();
  auto killedAt = Clock::now();
  Json views[3];
  int playing = -1;
  for (auto deadline = killedAt + kDeathNoticed + 10s; playing < 0 && Clock::now() < deadline;) {
    for (int i = 0; i < 3; ++i) {
      while (auto text = remote[i]->readText(5ms)) {
        Json msg = util::decode(*text);
        ASSERT_NE(util::str(msg, "type"), "room_left") << remoteIds[i];
        if (util::str(msg, "type") == "state_snapshot") views[i] = msg["payload"];
      }
      if (util::str(views[i], "current_turn") == remoteIds[i] &&
          util::str(views[i], "turn_phase") == "select_card")
        playing = i;
    }
  }
  ASSERT_GE(playing, 0) << "no player of a live instance got its turn after the crash";
  remote[playing]->send("select_card", {{"card_uid", playableCard(views[playing])}});
  remote[playing]->send("confirm_action", {{"action", "harmony"}});
  for (WsClient* ws : remote) {
    auto deadline = Clock::now() + 5s;
    std::string line;
    while (line.find(" 将一张牌放入了调和区") == std::string::npos) {
      line = nextText(*ws, "game_log", deadline);
      if (line.empty()) break;
    }
    ws->send("heartbeat");
    EXPECT_FALSE(nextText(*ws, "heartbeat_ack", Clock::now() + 2s).empty());
    EXPECT_FALSE(ws->closed());
  }
  // The room is listed once, at its new instance, and its old one is gone.
  for (WsClient* ws : {dave.get(), carol.get()}) {
    Json rooms = listUntil(*ws, killedAt + kDeathNoticed, [&](const Json& r) { return r.size() == 5; });
    EXPECT_EQ(util::str(rowOf(rooms, roomId), "state"), "playing") << rooms.dump();
    EXPECT_EQ(testRoomsIn(rooms), kOwnTestRooms) << rooms.dump();
    EXPECT_EQ(rooms.size(), 5u) << rooms.dump();
  }
  auto survivors = std::vector<std::string>{bobNewId, carolId, daveId};
  std::sort(survivors.begin(), survivors.end());
  EXPECT_EQ(pollUntil(killedAt + kDeathNoticed, online, survivors), survivors);
  EXPECT_EQ(pollUntil(killedAt + kDeathNoticed, onlineCount, std::int64_t{3}), 3);
  for (WsClient* ws : {dave.get(), carol.get(), bobAgain.get()}) {
    ws->send("leave_room");
    EXPECT_FALSE(nextText(*ws, "room_left", Clock::now() + 5s).empty());
  }

  // Nothing is stuck: the survivors make and join rooms across instances.
  std::string daveHostId;
  std::string next = createRoom(*dave, "Dave", 3, daveHostId);
  ASSERT_FALSE(next.empty());
  EXPECT_FALSE(joinFromAfar(*carol, next, "Carol").empty());
  EXPECT_FALSE(joinFromAfar(*bobAgain, next, "Bob").empty());
}

}  // namespace
}  // namespace quorlane::testing::cluster_e2e
