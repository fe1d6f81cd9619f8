#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/engine.hpp"
#include "support/engine_builder.hpp"

namespace quorlane::game {
namespace {

std::unique_ptr<Engine> dealt(int seats, std::uint64_t seed, bool bots = false) {
  std::vector<std::string> ids, nicks;
  for (int i = 0; i < seats; ++i) {
    ids.push_back(testing::seatID(i));
    nicks.push_back(testing::seatNick(i));
  }
  auto e = NewEngine(ids, nicks, std::vector<bool>(seats, bots), seats, seed);
  e->Deal();
  return e;
}

TEST(NewEngine, SeatsInOrderAndNothingDealt) {
  auto e = NewEngine({"a", "b", "c"}, {"A", "B", "C"}, {false, true, false}, 3);
  EXPECT_EQ(e->Phase, "dealing");
  ASSERT_EQ(e->Players.size(), 3u);
  EXPECT_EQ(e->Players[1].ID, "b");
  EXPECT_EQ(e->Players[1].Nickname, "B");
  EXPECT_TRUE(e->Players[1].IsBot);
  EXPECT_FALSE(e->Players[0].IsBot);
  EXPECT_TRUE(e->Players[0].Hand.empty());
  EXPECT_TRUE(e->Cards.empty());
}

// The whole deck goes out round robin from seat 0, so the first seats get
// the odd cards.
TEST(Deal, HandSizesPerPlayerCount) {
  struct Case {
    int seats;
    std::vector<std::size_t> sizes;
    std::int64_t target;
  };
  const Case cases[] = {
      {3, {7, 6, 6}, 9},
      {4, {7, 6, 6, 6}, 8},
      {5, {6, 5, 5, 5, 5}, 7},
      {6, {5, 4, 4, 4, 4, 4}, 6},
      {7, {4, 4, 4, 4, 4, 3, 3}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("seats=" + std::to_string(c.seats));
    auto e = dealt(c.seats, 7);
    std::vector<std::size_t> sizes;
    for (const auto& p : e->Players) sizes.push_back(p.Hand.size());
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(e->HarmonyTarget, c.target);
    EXPECT_EQ(e->Setting.HarmonyTarget, c.target);
    EXPECT_EQ(testing::cardPlacementFault(*e), "");
  }
}

TEST(Deal, PresidentHolderStartsRoundOneTurnOne) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed=" + std::to_string(seed));
    auto e = dealt(4, seed);
    std::int64_t holder = -1;
    for (std::size_t i = 0; i < e->Players.size() && holder < 0; ++i) {
      if (hasCardOfType(e->Players[i].Hand, kStudentCouncilPresident)) holder = static_cast<std::int64_t>(i);
    }
    EXPECT_EQ(e->CurrentTurn, holder);
    EXPECT_EQ(e->Phase, "playing");
    EXPECT_EQ(e->TurnPhase, "select_card");
    EXPECT_EQ(e->TurnID, 1);
    EXPECT_EQ(e->RoundNum, 1);
    EXPECT_EQ(e->FlushLogs(),
              std::vector<std::string>{"轮到 " + testing::seatNick(static_cast<int>(holder)) + " 的回合 (第1轮)"});
  }
}

TEST(Deal, SameSeedSameMatch) {
  auto a = dealt(5, 99), b = dealt(5, 99);
  for (std::size_t i = 0; i < a->Players.size(); ++i) {
    EXPECT_EQ(testing::uids(a->Players[i].Hand), testing::uids(b->Players[i].Hand));
  }
}

TEST(Deal, BotsStartWithoutAnnouncement) {
  auto e = dealt(3, 5, /*bots=*/true);
  EXPECT_TRUE(e->FlushLogs().empty());
  EXPECT_EQ(e->TurnID, 1);
}

}  // namespace
}  // namespace quorlane::game
