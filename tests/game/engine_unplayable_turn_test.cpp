// A seat can reach its turn holding nothing it could select (an effect answer
// that names a card its giver does not hold leaves someone short). Such a
// turn ends at once as if finished, the seat leaves play and the match moves
// on, instead of waiting forever for a move nobody can make.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/bot.hpp"
#include "game/engine.hpp"
#include "support/engine_builder.hpp"

namespace quorlane::game {
namespace {

using testing::EngineBuilder;
using testing::play;
using testing::types;
using testing::uids;
using util::Json;

using Logs = std::vector<std::string>;

// Bea (seat 1) reaches her turn with the hand given; Cid then plays as usual.
TEST(UnplayableTurn, EndsAtOnceAndPlayMovesOn) {
  struct Case {
    const char* name;
    std::vector<std::string_view> hand;
    bool bot;
    Logs logs;
  };
  const Case cases[] = {
      {"empty hand",
       {},
       false,
       {"Ann 将一张牌放入了调和区", "轮到 Bea 的回合 (第1轮)", "Bea 暂时退出了游戏",
        "轮到 Cid 的回合 (第1轮)"}},
      {"only the culprit",
       {kCulprit},
       false,
       {"Ann 将一张牌放入了调和区", "轮到 Bea 的回合 (第1轮)", "Bea 暂时退出了游戏",
        "轮到 Cid 的回合 (第1轮)"}},
      // More than one card, none usable: leaves play all the same.
      {"two unusable cards",
       {kCulprit, kCulprit},
       false,
       {"Ann 将一张牌放入了调和区", "轮到 Bea 的回合 (第1轮)", "Bea 暂时退出了游戏",
        "轮到 Cid 的回合 (第1轮)"}},
      {"a bot's turn is not announced",
       {kCulprit},
       true,
       {"Ann 将一张牌放入了调和区", "Bea 暂时退出了游戏", "轮到 Cid 的回合 (第1轮)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(3);
    b.hand(0, {kAlien, kAlien, kAlien}).hand(2, {kAlien, kAlien, kAlien}).bot(1, c.bot);
    for (auto type : c.hand) b.hand(1, {type});
    auto e = b.build();
    const auto heldBefore = uids(e->players[1].hand);

    ASSERT_FALSE(play(*e, "p0", e->players[0].hand[0]->uid, kActionHarmony));
    EXPECT_EQ(e->flushLogs(), c.logs);
    EXPECT_TRUE(e->players[1].isExited);
    EXPECT_EQ(uids(e->players[1].hand), heldBefore);  // the hand stays as it was: it is the role
    EXPECT_EQ(e->phase, Phase::Playing);
    EXPECT_EQ(e->currentTurn, 2);
    EXPECT_EQ(e->turnID, 3);  // Bea's turn counts as started
    EXPECT_EQ(e->roundNum, 1);
    EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
    // Cid has a real turn: a bot move for her is accepted.
    BotAction move = botAutoPlay(*e, "p2");
    ASSERT_FALSE(move.action.empty());
    EXPECT_FALSE(e->confirmAction("p2", move.action, move.target));
  }
}

// A run of such seats, wrapping past the last seat, hands the turn back to
// the one player who can still play, in the next round.
TEST(UnplayableTurn, ARunOfThemWrapsToTheNextRound) {
  auto e = EngineBuilder(6)
               .hand(0, {kAlien, kAlien, kAlien})
               .hand(2, {kCulprit})
               .hand(4, {kCulprit})
               .exited(3)
               .build();
  ASSERT_FALSE(play(*e, "p0", e->players[0].hand[0]->uid, kActionHarmony));
  EXPECT_EQ(e->flushLogs(), (Logs{"Ann 将一张牌放入了调和区", "轮到 Bea 的回合 (第1轮)", "Bea 暂时退出了游戏",
                                  "轮到 Cid 的回合 (第1轮)", "Cid 暂时退出了游戏", "轮到 Eve 的回合 (第1轮)",
                                  "Eve 暂时退出了游戏", "轮到 Fay 的回合 (第1轮)", "Fay 暂时退出了游戏",
                                  "轮到 Ann 的回合 (第2轮)"}));
  EXPECT_EQ(e->currentTurn, 0);
  EXPECT_EQ(e->roundNum, 2);
  EXPECT_EQ(e->turnID, 6);
  EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
  for (int seat = 1; seat < 6; ++seat) EXPECT_TRUE(e->players[seat].isExited) << seat;
}

// Ann's move makes her leave; the two seats after her cannot play, so the
// match ends with no turn waiting.
TEST(UnplayableTurn, TwoInARowEndTheMatch) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kAlien}).hand(2, {kCulprit}).build();
  ASSERT_FALSE(play(*e, "p0", e->players[0].hand[0]->uid, kActionHarmony));
  EXPECT_EQ(e->flushLogs(), (Logs{"Ann 将一张牌放入了调和区", "Ann 暂时退出了游戏", "轮到 Bea 的回合 (第1轮)",
                                  "Bea 暂时退出了游戏", "轮到 Cid 的回合 (第1轮)", "Cid 暂时退出了游戏"}));
  EXPECT_EQ(e->phase, Phase::AllExited);
  EXPECT_EQ(e->turnPhase, TurnPhase::None);
  EXPECT_EQ(e->turnID, 3);
  EXPECT_EQ(types(e->players[2].hand), std::vector<std::string>{std::string(kCulprit)});
}

// An armed infected choice still opens first: the harmony card taken may be
// the card that makes the turn playable. The turn is judged on the hand the
// answer leaves.
TEST(UnplayableTurn, InfectedChoiceOpensBeforeTheTurnIsJudged) {
  struct Case {
    const char* name;
    std::string answer;  // c_004 is a usable harmony card, c_005 the culprit in harmony
    bool plays;
  };
  const Case cases[] = {
      {"takes a usable card", "c_004", true},
      {"takes the culprit", "c_005", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = EngineBuilder(3)
                 .hand(0, {kAlien, kAlien, kAlien})  // c_001..c_003
                 .harmony({kAlien, kCulprit})        // c_004, c_005
                 .skillZone(1, {kInfectedPerson})    // c_006
                 .hand(2, {kAlien, kAlien, kAlien})
                 .infectedArmed(1)
                 .build();
    ASSERT_FALSE(play(*e, "p0", e->players[0].hand[0]->uid, kActionChallenge, "p2"));
    ASSERT_EQ(e->currentTurn, 1);
    ASSERT_TRUE(e->isEffectResolving());
    EXPECT_FALSE(e->players[1].isExited);
    EXPECT_FALSE(e->players[1].infectedActive);
    e->flushLogs();

    ASSERT_FALSE(e->handleEffectResponse("p1", Json{{"card_uid", c.answer}}));
    EXPECT_FALSE(e->isEffectResolving());
    EXPECT_EQ(e->players[1].isExited, !c.plays);
    EXPECT_EQ(e->currentTurn, c.plays ? 1 : 2);
    EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
    const Logs expected = c.plays ? Logs{} : Logs{"Bea 暂时退出了游戏", "轮到 Cid 的回合 (第1轮)"};
    EXPECT_EQ(e->flushLogs(), expected);
    if (c.plays) {
      EXPECT_FALSE(e->selectCard("p1", "c_004"));
    }
  }
}

}  // namespace
}  // namespace quorlane::game
