// A cluster instance whose Redis stops answering (paused, its connections
// open and silent) still registers, logs in, lists its own rooms and counts
// its own figures: the Redis reads wait on a worker of their own, each for a
// bounded time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handler/cluster_bridge.hpp"
#include "handler/cluster_fixture.hpp"
#include "support/test_server.hpp"
#include "support/throwaway_redis.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

class ClusterReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    redis_ = ThrowawayRedis::shared(whyNot);
    if (redis_ == nullptr) GTEST_SKIP() << "no Redis server: " << whyNot;
  }

  // The TTL is long enough that nobody is judged dead while Redis is
  // paused: what is tested is the reads, not a death.
  TestServer& addInstance() {
    std::string accounts = servers_.empty() ? "" : servers_.front()->dataDir();
    servers_.push_back(std::make_unique<TestServer>([&](app::Options& o) {
      o.redisUrl = redis_->url(kDatabase);
      o.clusterTtl = std::chrono::seconds(30);
      o.clusterSecret = kTestClusterSecret;
      o.dataDir = accounts;
    }));
    return *servers_.back();
  }

  static std::unique_ptr<WsClient> clientOf(TestServer& s) {
    return std::make_unique<WsClient>(s.host(), s.port());
  }

  static bool lists(const Json& roomList, const std::string& roomID) {
    for (const auto& row : roomList["payload"]["rooms"]) {
      if (row["room_id"] == roomID) return true;
    }
    return false;
  }

  // Asks for the room list until `roomID` is in it.
  static bool waitForListed(WsClient& c, const std::string& roomID) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      c.send("list_rooms");
      if (lists(c.readUntil("room_list", std::chrono::seconds(10)), roomID)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static std::string createRoom(WsClient& c) {
    c.send("create_room", {{"nickname", "H"}});
    return c.readUntil("room_created")["payload"]["room_id"];
  }

  // Its own database: no instance of another test is seen.
  static constexpr int kDatabase = 15;
  ThrowawayRedis* redis_ = nullptr;
  std::vector<std::unique_ptr<TestServer>> servers_;
};

TEST_F(ClusterReadsTest, WithRedisPausedAccountsAnswerAndListsShowThisInstancesRooms) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto hostA = clientOf(a);
  auto hostB = clientOf(b);
  std::string roomA = createRoom(*hostA);
  std::string roomB = createRoom(*hostB);
  auto player = clientOf(b);
  ASSERT_TRUE(waitForListed(*player, roomA));

  auto pause = redis_->pause();
  // Many lists in flight, each held by a Redis that does not answer: on the
  // store workers they would hold every registration and login behind them
  // for seconds each.
  std::vector<std::unique_ptr<WsClient>> listers;
  for (int i = 0; i < 8; ++i) {
    listers.push_back(clientOf(b));
    listers.back()->send("list_rooms");
  }
  // The admin's figures are read on the store workers: both of them, here,
  // for as long as the read of the other instances' lists is allowed.
  std::atomic<int> figuresRead{0};
  std::atomic<std::int64_t> roomsCounted{0};
  handler::Hub* hubB = &b.hub();
  for (int i = 0; i < 2; ++i) {
    hubB->storeWorkers.post([hubB, &figuresRead, &roomsCounted] {
      roomsCounted = hubB->cluster()->figures().rooms;
      ++figuresRead;
    });
  }
  player->send("register", {{"username", "patient"}, {"password", "secret1"}, {"nickname", "P"}});
  EXPECT_EQ(player->readUntil("register_result")["payload"]["success"], true);
  // The login cannot learn of a seat elsewhere; it answers without one.
  player->send("login", {{"username", "patient"}, {"password", "secret1"}});
  Json login = player->readUntil("login_result")["payload"];
  EXPECT_EQ(login["success"], true);
  EXPECT_FALSE(login.contains("active_room"));
  // Only this instance's rooms counted: the other's could not be read.
  EXPECT_EQ(figuresRead.load(), 2);
  EXPECT_EQ(roomsCounted.load(), static_cast<std::int64_t>(hubB->roomMgr->roomCount()));
  for (auto& lister : listers) {
    Json list = lister->readUntil("room_list");
    EXPECT_TRUE(lists(list, roomB));
    EXPECT_TRUE(lists(list, "TEST3"));
    EXPECT_FALSE(lists(list, roomA));
  }

  // Redis back: the other instance's rooms are listed again, the reads that
  // gave up left nothing queued in the way.
  pause->resume();
  EXPECT_TRUE(waitForListed(*player, roomA));
}

}  // namespace
}  // namespace quorlane::testing
