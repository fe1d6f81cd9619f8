#pragma once
// Three instances of the executable sharing one PostgreSQL (accounts) and one
// Redis, as an operator runs them behind a proxy, and what the tests of such
// a cluster do as players: log in, make and join rooms across instances, and
// play a match from each player's own views.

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
inline std::string nextText(WsClient& ws, const std::string& type, Clock::time_point deadline) {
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

inline Json payloadOf(WsClient& ws, const std::string& type, std::chrono::milliseconds wait = 5s) {
  std::string text = nextText(ws, type, Clock::now() + wait);
  return text.empty() ? Json() : util::decode(text)["payload"];
}

// Logs in by password or by token; the answer's payload.
inline Json logIn(WsClient& ws, const Json& credentials) {
  ws.send("login", credentials);
  return payloadOf(ws, "login_result");
}

inline Json listRooms(WsClient& ws) {
  ws.send("list_rooms");
  Json rooms = payloadOf(ws, "room_list")["rooms"];
  return rooms.is_array() ? rooms : Json::array();
}

inline Json rowOf(const Json& rooms, const std::string& roomId) {
  for (const auto& row : rooms) {
    if (util::str(row, "room_id") == roomId) return row;
  }
  return nullptr;
}

// Asks for the room list until `done(rows)` holds or the deadline passes;
// the last list seen.
template <class Done>
inline Json listUntil(WsClient& ws, Clock::time_point deadline, Done done) {
  for (;;) {
    Json rooms = listRooms(ws);
    if (done(rooms) || Clock::now() >= deadline) return rooms;
    std::this_thread::sleep_for(50ms);
  }
}

inline std::vector<std::string> testRoomsIn(const Json& rooms) {
  std::vector<std::string> ids;
  for (const auto& row : rooms) {
    std::string id = util::str(row, "room_id");
    if (id.starts_with("TEST")) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

inline const std::vector<std::string> kOwnTestRooms = {"TEST3", "TEST4", "TEST5", "TEST6"};

inline std::string adminSession(unsigned short port) {
  auto res =
      httpRequest("127.0.0.1", port, "POST", "/api/admin/login", {{"Content-Type", "application/json"}},
                  std::string(R"({"password":")") + kAdminPassword + R"("})");
  EXPECT_EQ(res.status, 200) << res.body;
  std::string cookie = res.header("Set-Cookie");
  return cookie.substr(0, cookie.find(';'));
}

inline Json adminGet(unsigned short port, const std::string& session, const std::string& path) {
  auto res = httpRequest("127.0.0.1", port, "GET", path, {{"Cookie", session}});
  EXPECT_EQ(res.status, 200) << path << ": " << res.body;
  return util::decode(res.body);
}

inline std::vector<std::string> onlineIds(unsigned short port, const std::string& session) {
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

inline std::vector<std::string> typesOf(const std::vector<std::string>& texts) {
  std::vector<std::string> types;
  for (const auto& t : texts) types.push_back(util::str(util::decode(t), "type"));
  return types;
}

inline std::vector<std::string> textsOfType(const std::vector<std::string>& texts, const std::string& type) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (util::str(util::decode(t), "type") == type) out.push_back(t);
  }
  return out;
}

constexpr const char* kClusterSecret = "the e2e cluster's shared secret";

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

    env_ = {{"QUORLANE_DATABASE_URL", databaseUrl},
            {"QUORLANE_REDIS_URL", redisUrl_},
            {"QUORLANE_CLUSTER_SECRET", kClusterSecret},
            {"QUORLANE_CLUSTER_TTL", std::to_string(kTtlSeconds)},
            {"QUORLANE_ADMIN_PASSWORD", kAdminPassword}};
    for (auto& instance : instances_) {
      instance.port = freePort();
      instance.data = std::make_unique<TempDir>();
      start(instance);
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

  // Starts the instance's server on its port and data directory; again
  // after it stopped, as an operator restarts one.
  void start(Instance& instance) {
    instance.process = std::make_unique<ServerProcess>("127.0.0.1:" + std::to_string(instance.port),
                                                       instance.data->path(), env_);
  }

  unsigned short port(int instance) const { return instances_[instance].port; }
  ServerProcess& process(int instance) { return *instances_[instance].process; }
  std::unique_ptr<WsClient> connect(int instance) { return connectWhenReady(port(instance)); }

  std::string redisUrl_;
  std::vector<std::pair<std::string, std::string>> env_;
  Instance instances_[3];
};

// Creates a room on `host`'s instance (host sends the request) and returns
// its ID; the host's seat ID goes to `hostId`.
inline std::string createRoom(WsClient& host, const std::string& nickname, int maxPlayers,
                              std::string& hostId) {
  host.send("create_room", {{"nickname", nickname}, {"max_players", maxPlayers}});
  std::string roomId = util::str(payloadOf(host, "room_created"), "room_id");
  hostId = util::str(payloadOf(host, "room_state"), "your_player_id");
  return roomId;
}

// Waits until `ws`'s instance lists the room, joins it, and returns the
// joiner's seat ID.
inline std::string joinFromAfar(WsClient& ws, const std::string& roomId, const std::string& nickname) {
  Json rooms =
      listUntil(ws, Clock::now() + kSpread, [&](const Json& r) { return !rowOf(r, roomId).is_null(); });
  EXPECT_FALSE(rowOf(rooms, roomId).is_null()) << "room " << roomId << " never listed: " << rooms.dump();
  ws.send("join_room", {{"room_id", roomId}, {"nickname", nickname}});
  EXPECT_EQ(util::str(payloadOf(ws, "room_joined"), "room_id"), roomId);
  Json state = payloadOf(ws, "room_state");
  EXPECT_EQ(util::str(state, "room_id"), roomId) << state.dump();
  return util::str(state, "your_player_id");
}

}  // namespace quorlane::testing::cluster_e2e
