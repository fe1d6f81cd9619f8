// Three instances of the executable sharing one PostgreSQL (accounts) and one
// Redis (presence, the room directory, messages between instances), as an
// operator runs them behind a proxy. A room lives on the instance that made
// it; players of the other instances list it, join it, play in it and come
// back to it through any instance, and see exactly what a player of the
// room's own instance sees. When an instance dies, the others let go of its
// rooms within its registration's lifetime.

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

#include "e2e/server_process.hpp"
#include "e2e/view_player.hpp"
#include "support/http_client.hpp"
#include "support/throwaway_postgres.hpp"
#include "support/throwaway_redis.hpp"
#include "support/ws_client.hpp"
#include "util/json.hpp"

namespace quorlane::testing::cluster_e2e {
namespace {

using util::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAdminPassword = "cluster-admin-password";
// Short, so that a dead instance is noticed within a few seconds.
constexpr int kTtlSeconds = 2;
constexpr auto kDeathNoticed = std::chrono::seconds(kTtlSeconds + 2);
// How long a change on one instance may take to show on the others.
constexpr auto kSpread = 3s;

// The raw text of the next message of `type` (others skipped), or "" when
// none comes before the deadline.
std::string nextText(WsClient& ws, const std::string& type, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    auto text = ws.readText(left);
    if (!text) break;
    if (util::str(util::decode(*text), "type") == type) return *text;
  }
  ADD_FAILURE() << "no \"" << type << "\" message arrived in time";
  return {};
}

Json payloadOf(WsClient& ws, const std::string& type, std::chrono::milliseconds wait = 5s) {
  std::string text = nextText(ws, type, Clock::now() + wait);
  return text.empty() ? Json() : util::decode(text)["payload"];
}

// Logs in by password or by token; the answer's payload.
Json logIn(WsClient& ws, const Json& credentials) {
  ws.send("login", credentials);
  return payloadOf(ws, "login_result");
}

Json listRooms(WsClient& ws) {
  ws.send("list_rooms");
  Json rooms = payloadOf(ws, "room_list")["rooms"];
  return rooms.is_array() ? rooms : Json::array();
}

Json rowOf(const Json& rooms, const std::string& roomId) {
  for (const auto& row : rooms) {
    if (util::str(row, "room_id") == roomId) return row;
  }
  return nullptr;
}

// Asks for the room list until `done(rows)` holds or the deadline passes;
// the last list seen.
template <class Done>
Json listUntil(WsClient& ws, Clock::time_point deadline, Done done) {
  for (;;) {
    Json rooms = listRooms(ws);
    if (done(rooms) || Clock::now() >= deadline) return rooms;
    std::this_thread::sleep_for(50ms);
  }
}

std::vector<std::string> testRoomsIn(const Json& rooms) {
  std::vector<std::string> ids;
  for (const auto& row : rooms) {
    std::string id = util::str(row, "room_id");
    if (id.starts_with("TEST")) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

const std::vector<std::string> kOwnTestRooms = {"TEST3", "TEST4", "TEST5", "TEST6"};

std::string adminSession(unsigned short port) {
  auto res =
      httpRequest("127.0.0.1", port, "POST", "/api/admin/login", {{"Content-Type", "application/json"}},
                  std::string(R"({"password":")") + kAdminPassword + R"("})");
  EXPECT_EQ(res.status, 200) << res.body;
  std::string cookie = res.header("Set-Cookie");
  return cookie.substr(0, cookie.find(';'));
}

Json adminGet(unsigned short port, const std::string& session, const std::string& path) {
  auto res = httpRequest("127.0.0.1", port, "GET", path, {{"Cookie", session}});
  EXPECT_EQ(res.status, 200) << path << ": " << res.body;
  return util::decode(res.body);
}

std::vector<std::string> onlineIds(unsigned short port, const std::string& session) {
  std::vector<std::string> ids;
  Json rows = adminGet(port, session, "/api/admin/online");
  if (rows.is_array()) {
    for (const auto& row : rows) ids.push_back(util::str(row, "id"));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Polls an admin figure until it equals `want` or the deadline passes; the
// last value read.
template <class Read, class Value>
Value pollUntil(Clock::time_point deadline, Read read, const Value& want) {
  for (;;) {
    Value got = read();
    if (got == want || Clock::now() >= deadline) return got;
    std::this_thread::sleep_for(100ms);
  }
}

std::vector<std::string> typesOf(const std::vector<std::string>& texts) {
  std::vector<std::string> types;
  for (const auto& t : texts) types.push_back(util::str(util::decode(t), "type"));
  return types;
}

std::vector<std::string> textsOfType(const std::vector<std::string>& texts, const std::string& type) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (util::str(util::decode(t), "type") == type) out.push_back(t);
  }
  return out;
}

constexpr const char* kClusterSecret = "the e2e cluster's shared secret";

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

// One instance of the cluster: its own port and data directory.
struct Instance {
  unsigned short port = 0;
  std::unique_ptr<TempDir> data;
  std::unique_ptr<ServerProcess> process;
};

class ClusterOfExecutables : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    auto* postgres = ThrowawayPostgres::shared(whyNot);
    if (postgres == nullptr) GTEST_SKIP() << "PostgreSQL unavailable: " << whyNot;
    auto* redis = ThrowawayRedis::shared(whyNot);
    if (redis == nullptr) GTEST_SKIP() << "Redis unavailable: " << whyNot;
    std::string databaseUrl = postgres->freshDatabase();
    ASSERT_FALSE(databaseUrl.empty());
    // A Redis database of each test's own: the instances of an earlier test
    // were killed, and their registrations outlive them for a while.
    static int nextRedisDatabase = 8;
    redisUrl_ = redis->url(nextRedisDatabase++);

    for (auto& instance : instances_) {
      instance.port = freePort();
      instance.data = std::make_unique<TempDir>();
      instance.process =
          std::make_unique<ServerProcess>("127.0.0.1:" + std::to_string(instance.port), instance.data->path(),
                                          std::vector<std::pair<std::string, std::string>>{
                                              {"QUORLANE_DATABASE_URL", databaseUrl},
                                              {"QUORLANE_REDIS_URL", redisUrl_},
                                              {"QUORLANE_CLUSTER_SECRET", kClusterSecret},
                                              {"QUORLANE_CLUSTER_TTL", std::to_string(kTtlSeconds)},
                                              {"QUORLANE_ADMIN_PASSWORD", kAdminPassword}});
    }
    std::set<std::string> ids;
    for (auto& instance : instances_) {
      auto& server = *instance.process;
      ASSERT_TRUE(server.waitForLog("Test rooms: TEST3, TEST4, TEST5, TEST6", 30s)) << server.log();
      std::string log = server.log();
      const std::string intro = "Cluster: instance ";
      auto at = log.find(intro);
      ASSERT_NE(at, std::string::npos) << log;
      auto on = log.find(" on Redis at ", at);
      ASSERT_NE(on, std::string::npos) << log;
      ids.insert(log.substr(at + intro.size(), on - at - intro.size()));
      EXPECT_EQ(log.substr(on, log.find('\n', on) - on), " on Redis at " + redisUrl_);
      // The test's Redis has no password, and the operator hears of it.
      EXPECT_NE(log.find("Cluster: Redis has no password"), std::string::npos) << log;
      EXPECT_EQ(log.find(kClusterSecret), std::string::npos) << "the secret was logged";
    }
    EXPECT_EQ(ids.size(), 3u) << "each instance draws an id of its own";
  }

  unsigned short port(int instance) const { return instances_[instance].port; }
  ServerProcess& process(int instance) { return *instances_[instance].process; }
  std::unique_ptr<WsClient> connect(int instance) { return connectWhenReady(port(instance)); }

  std::string redisUrl_;
  Instance instances_[3];
};

// Creates a room on `host`'s instance (host sends the request) and returns
// its ID; the host's seat ID goes to `hostId`.
std::string createRoom(WsClient& host, const std::string& nickname, int maxPlayers, std::string& hostId) {
  host.send("create_room", {{"nickname", nickname}, {"max_players", maxPlayers}});
  std::string roomId = util::str(payloadOf(host, "room_created"), "room_id");
  hostId = util::str(payloadOf(host, "room_state"), "your_player_id");
  return roomId;
}

// Waits until `ws`'s instance lists the room, joins it, and returns the
// joiner's seat ID.
std::string joinFromAfar(WsClient& ws, const std::string& roomId, const std::string& nickname) {
  Json rooms =
      listUntil(ws, Clock::now() + kSpread, [&](const Json& r) { return !rowOf(r, roomId).is_null(); });
  EXPECT_FALSE(rowOf(rooms, roomId).is_null()) << "room " << roomId << " never listed: " << rooms.dump();
  ws.send("join_room", {{"room_id", roomId}, {"nickname", nickname}});
  EXPECT_EQ(util::str(payloadOf(ws, "room_joined"), "room_id"), roomId);
  Json state = payloadOf(ws, "room_state");
  EXPECT_EQ(util::str(state, "room_id"), roomId) << state.dump();
  return util::str(state, "your_player_id");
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

TEST_F(ClusterOfExecutables, APlayerComesBackThroughAnotherInstanceAndADeadInstanceLetsGoOfItsRooms) {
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

  // Instance 1 dies with the room on it.
  process(0).kill();
  auto killedAt = Clock::now();
  for (WsClient* ws : {bobAgain.get(), carol.get(), dave.get()}) {
    EXPECT_EQ(nextText(*ws, "room_left", killedAt + kDeathNoticed), R"({"type":"room_left"})");
    ws->send("heartbeat");
    EXPECT_FALSE(nextText(*ws, "heartbeat_ack", Clock::now() + 2s).empty());
    EXPECT_FALSE(ws->closed());
  }
  for (WsClient* ws : {dave.get(), carol.get()}) {
    Json rooms = listUntil(*ws, killedAt + kDeathNoticed, [&](const Json& r) { return r.size() == 4; });
    EXPECT_TRUE(rowOf(rooms, roomId).is_null()) << rooms.dump();
    EXPECT_EQ(testRoomsIn(rooms), kOwnTestRooms) << rooms.dump();
    EXPECT_EQ(rooms.size(), 4u) << rooms.dump();
  }
  auto survivors = std::vector<std::string>{bobNewId, carolId, daveId};
  std::sort(survivors.begin(), survivors.end());
  EXPECT_EQ(pollUntil(killedAt + kDeathNoticed, online, survivors), survivors);
  EXPECT_EQ(pollUntil(killedAt + kDeathNoticed, onlineCount, std::int64_t{3}), 3);

  // Nothing is stuck: the survivors make and join rooms across instances.
  std::string daveHostId;
  std::string next = createRoom(*dave, "Dave", 3, daveHostId);
  ASSERT_FALSE(next.empty());
  EXPECT_FALSE(joinFromAfar(*carol, next, "Carol").empty());
  EXPECT_FALSE(joinFromAfar(*bobAgain, next, "Bob").empty());
}

}  // namespace
}  // namespace quorlane::testing::cluster_e2e
