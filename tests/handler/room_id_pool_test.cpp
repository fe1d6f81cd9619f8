// The pool hands out only IDs the claim gave this instance, in the order it
// got them, and never waits: empty, it has none to give.

#include "handler/room_id_pool.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorlane::handler {
namespace {

// Candidates drawn in turn from a list; the claim refuses those another
// instance holds and records every round.
struct FakeCluster {
  std::vector<std::string> draws;
  std::size_t next = 0;
  std::set<std::string> heldElsewhere;
  bool redisAway = false;
  int rounds = 0;

  RoomIdPool pool(std::size_t target) {
    return RoomIdPool(
        [this](const std::vector<std::string>& ids) -> util::Result<std::vector<bool>> {
          ++rounds;
          if (redisAway) return util::makeError("Redis is away");
          std::vector<bool> mine;
          for (const auto& id : ids) mine.push_back(heldElsewhere.insert(id).second);
          return mine;
        },
        [this] { return draws.at(next++ % draws.size()); }, target);
  }
};

TEST(RoomIdPool, HandsOutOnlyWhatItHoldsAndDrawsAgainForWhatOthersHold) {
  FakeCluster cluster{.draws = {"AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD"}, .heldElsewhere = {"BBBBBB"}};
  auto pool = cluster.pool(3);
  EXPECT_EQ(pool.take(), std::nullopt);
  EXPECT_TRUE(pool.low());
  ASSERT_FALSE(pool.refill().has_value());
  // BBBBBB was someone else's: a second round drew DDDDDD instead.
  EXPECT_EQ(cluster.rounds, 2);
  EXPECT_FALSE(pool.low());
  std::vector<std::string> taken;
  while (auto id = pool.take()) taken.push_back(*id);
  EXPECT_EQ(taken, (std::vector<std::string>{"AAAAAA", "CCCCCC", "DDDDDD"}));
}

TEST(RoomIdPool, ARedisAwaySaysSoAndLeavesThePoolAsItWas) {
  FakeCluster cluster{.draws = {"AAAAAA", "BBBBBB"}};
  auto pool = cluster.pool(2);
  cluster.redisAway = true;
  EXPECT_TRUE(pool.refill().has_value());
  EXPECT_EQ(pool.take(), std::nullopt);
  cluster.redisAway = false;
  EXPECT_FALSE(pool.refill().has_value());
  EXPECT_EQ(pool.take(), "AAAAAA");
}

}  // namespace
}  // namespace quorlane::handler
