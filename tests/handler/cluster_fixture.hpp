#pragma once
// Instances of one cluster on one Redis, in-process: each server is a real
// App with its own loops; they share the account file and a Redis database.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handler/cluster_bridge.hpp"
#include "handler/hub.hpp"
#include "support/scripted_player.hpp"
#include "support/test_server.hpp"
#include "support/throwaway_redis.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {

inline constexpr const char* kTestClusterSecret = "a test cluster's shared secret";

class ClusterTest : public ::testing::Test {
 protected:
  using Json = util::Json;

  void SetUp() override {
    std::string whyNot;
    redis_ = ThrowawayRedis::shared(whyNot);
    if (redis_ == nullptr) GTEST_SKIP() << "no Redis server: " << whyNot;
    // A database of each test's own: instances of earlier tests are not seen.
    static std::atomic<int> nextDatabase{1};
    database_ = nextDatabase++ % 16;
  }

  // An instance of the cluster. The first one's data directory holds the
  // accounts of all of them.
  TestServer& addInstance(std::size_t awayLimit = app::Options{}.clusterAwayLimit) {
    std::string accounts = servers_.empty() ? "" : servers_.front()->dataDir();
    servers_.push_back(std::make_unique<TestServer>([&](app::Options& o) {
      o.redisUrl = redis_->url(database_);
      o.clusterTtl = std::chrono::seconds(1);
      o.clusterAwayLimit = awayLimit;
      o.clusterSecret = kTestClusterSecret;
      o.dataDir = accounts;
    }));
    return *servers_.back();
  }

  static handler::ClusterBridge& bridgeOf(TestServer& s) { return *s.hub().cluster(); }

  // Reads until a room_state of `players` players; false when none came.
  static bool waitForPlayers(WsClient& c, std::size_t players,
                             std::chrono::milliseconds within = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      auto text = c.readText(std::chrono::milliseconds(50));
      if (!text) continue;
      Json msg = util::decode(*text);
      if (msg["type"] == "room_state" && msg["payload"]["players"].size() == players) return true;
    }
    return false;
  }

  static std::unique_ptr<WsClient> clientOf(TestServer& s) {
    return std::make_unique<WsClient>(s.host(), s.port());
  }

  // Asks for the room list until `roomID` is in it; its row, or null.
  static Json waitForListedRoom(WsClient& c, const std::string& roomID) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      c.send("list_rooms");
      Json list = c.readUntil("room_list");
      for (const auto& row : list["payload"]["rooms"]) {
        if (row["room_id"] == roomID) return row;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  // `host` makes a room on its instance and `guest`, of another instance,
  // sits down in it; both have seen the room of two.
  void seatGuestInHostsRoom(WsClient& host, WsClient& guest, std::string& roomID,
                            std::string* guestID = nullptr) {
    host.send("create_room", {{"nickname", "H"}});
    roomID = host.readUntil("room_created")["payload"]["room_id"];
    ASSERT_FALSE(waitForListedRoom(guest, roomID).is_null());
    guest.send("join_room", {{"room_id", roomID}, {"nickname", "G"}});
    Json seen = guest.readUntil("room_state");
    std::string id = util::str(seen["payload"], "your_player_id");
    if (guestID != nullptr) *guestID = id;
    // The host's own first state, then the one with the guest.
    host.readUntil("room_state");
    ASSERT_EQ(host.readUntil("room_state")["payload"]["players"].size(), 2u);
    // The guest's instance binds it when the room's verdict arrives, which
    // may come after the room's own answers reached the guest: seated means
    // both ends hold the seat.
    auto bound = [&] {
      for (const auto& s : servers_) {
        if (bridgeOf(*s).remoteRoomOf(id) == roomID) return true;
      }
      return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!bound() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(bound()) << "the guest's instance never bound it to the room";
  }

  static std::size_t countListed(WsClient& c, const std::string& roomID) {
    c.send("list_rooms");
    std::size_t n = 0;
    Json list = c.readUntil("room_list");
    for (const auto& row : list["payload"]["rooms"]) n += row["room_id"] == roomID ? 1 : 0;
    return n;
  }

  // Plays the seats' turns and prompts (the room lives on `roomServer`)
  // until each has seen "game_end"; the text of each one's, empty for a seat
  // that saw none in time.
  static std::vector<std::string> playToTheEnd(const std::vector<WsClient*>& seats, TestServer& roomServer,
                                               const std::string& roomID) {
    std::vector<std::string> ends(seats.size());
    auto unfinished = [&] {
      for (const auto& e : ends) {
        if (e.empty()) return true;
      }
      return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && unfinished()) {
      for (std::size_t i = 0; i < seats.size(); ++i) {
        auto text = seats[i]->readText(std::chrono::milliseconds(20));
        if (!text) continue;
        auto msg = util::decode(*text);
        if (msg["type"] == "state_snapshot") playWhenMyTurn(*seats[i], msg, &roomServer, roomID);
        if (msg["type"] == "game_end") ends[i] = *text;
      }
    }
    return ends;
  }

  ThrowawayRedis* redis_ = nullptr;
  int database_ = 0;
  std::vector<std::unique_ptr<TestServer>> servers_;
};

}  // namespace quorlane::testing
