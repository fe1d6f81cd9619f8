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
  auto e = newEngine(ids, nicks, std::vector<bool>(seats, bots), seats, seed);
  e->deal();
  return e;
}

TEST(NewEngine, SeatsInOrderAndNothingDealt) {
  auto e = newEngine({"a", "b", "c"}, {"A", "B", "C"}, {false, true, false}, 3);
  EXPECT_EQ(e->phase, Phase::Dealing);
  ASSERT_EQ(e->players.size(), 3u);
  EXPECT_EQ(e->players[1].id, "b");
  EXPECT_EQ(e->players[1].nickname, "B");
  EXPECT_TRUE(e->players[1].isBot);
  EXPECT_FALSE(e->players[0].isBot);
  EXPECT_TRUE(e->players[0].hand.empty());
  EXPECT_TRUE(e->cards.empty());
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
      {3, {7, 6, 6}, 9},          {4, {7, 6, 6, 6}, 8},          {5, {6, 5, 5, 5, 5}, 7},
      {6, {5, 4, 4, 4, 4, 4}, 6}, {7, {4, 4, 4, 4, 4, 3, 3}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("seats=" + std::to_string(c.seats));
    auto e = dealt(c.seats, 7);
    std::vector<std::size_t> sizes;
    for (const auto& p : e->players) sizes.push_back(p.hand.size());
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(e->harmonyTarget, c.target);
    EXPECT_EQ(e->setting.harmonyTarget, c.target);
    EXPECT_EQ(testing::cardPlacementFault(*e), "");
  }
}

TEST(Deal, PresidentHolderStartsRoundOneTurnOne) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed=" + std::to_string(seed));
    auto e = dealt(4, seed);
    std::int64_t holder = -1;
    for (std::size_t i = 0; i < e->players.size() && holder < 0; ++i) {
      if (hasCardOfType(e->players[i].hand, kStudentCouncilPresident)) holder = static_cast<std::int64_t>(i);
    }
    EXPECT_EQ(e->currentTurn, holder);
    EXPECT_EQ(e->phase, Phase::Playing);
    EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
    EXPECT_EQ(e->turnID, 1);
    EXPECT_EQ(e->roundNum, 1);
    EXPECT_EQ(e->flushLogs(), std::vector<std::string>{"轮到 " + testing::seatNick(static_cast<int>(holder)) +
                                                       " 的回合 (第1轮)"});
  }
}

TEST(Deal, SameSeedSameMatch) {
  auto a = dealt(5, 99), b = dealt(5, 99);
  for (std::size_t i = 0; i < a->players.size(); ++i) {
    EXPECT_EQ(testing::uids(a->players[i].hand), testing::uids(b->players[i].hand));
  }
}

TEST(Deal, BotsStartWithoutAnnouncement) {
  auto e = dealt(3, 5, /*bots=*/true);
  EXPECT_TRUE(e->flushLogs().empty());
  EXPECT_EQ(e->turnID, 1);
}

}  // namespace
}  // namespace quorlane::game
