#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/engine.hpp"
#include "game/match_state.hpp"
#include "support/engine_builder.hpp"
#include "util/json.hpp"

namespace quorlane::game {
namespace {

using testing::EngineBuilder;
using testing::matchState;
using testing::useSkill;
using util::Json;

TEST(HandleEffectResponse, NothingOpen) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kAlien}).build();
  const Json before = matchState(*e);
  auto err = e->handleEffectResponse("p0", {{"ok", true}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, Refusal::NoActiveEffect);
  EXPECT_EQ(matchState(*e), before);
  EXPECT_FALSE(e->isEffectResolving());
  EXPECT_FALSE(e->effectNeedsResponseFrom("p0"));
}

TEST(HandleEffectResponse, OnlyTheAwaitedPlayerAnswers) {
  auto e = EngineBuilder(3).hand(0, {kDisciplineCommitteeMember, kAlien, kAlien}).hand(1, {kAlien}).build();
  ASSERT_FALSE(useSkill(*e, kDisciplineCommitteeMember));
  EXPECT_EQ(e->turnPhase, TurnPhase::EffectResolving);
  const Json before = matchState(*e);
  auto err = e->handleEffectResponse("p1", {{"player_id", "p1"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, Refusal::NotAwaited);
  EXPECT_EQ(matchState(*e), before);
  EXPECT_TRUE(e->effectNeedsResponseFrom("p0"));
  EXPECT_FALSE(e->effectNeedsResponseFrom("p1"));
}

// While the effect waits no card can be selected and no action confirmed.
TEST(HandleEffectResponse, TurnStandsStillWhileAnEffectWaits) {
  auto e = EngineBuilder(3).hand(0, {kLibraryCommitteeMember, kAlien, kAlien}).harmony({kAlien}).build();
  ASSERT_FALSE(useSkill(*e, kLibraryCommitteeMember));
  auto select = e->selectCard("p0", e->players[0].hand[0]->uid);
  ASSERT_TRUE(select);
  EXPECT_EQ(select->code, Refusal::CannotSelectCardNow);
  auto confirm = e->confirmAction("p0", "harmony", "");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->code, Refusal::NoCardSelected);
}

// The caster's exit test runs when the effect ends, on the hand it left.
TEST(FinishEffect, EndsTheCastersTurnOnTheHandLeft) {
  struct Case {
    std::vector<std::string_view> hand;
    bool exits;
  };
  for (const auto& c : {Case{{kLibraryCommitteeMember, kAlien}, true},
                        Case{{kLibraryCommitteeMember, kAlien, kAlien}, false}}) {
    SCOPED_TRACE(c.hand.size());
    EngineBuilder b(3);
    for (auto t : c.hand) b.hand(0, {t});
    auto e = b.hand(1, {kAlien, kAlien}).harmony({kAlien}).build();
    ASSERT_FALSE(useSkill(*e, kLibraryCommitteeMember));
    e->flushLogs();
    // Even an empty object acknowledges the view.
    ASSERT_FALSE(e->handleEffectResponse("p0", Json::object()));
    EXPECT_FALSE(e->isEffectResolving());
    EXPECT_EQ(e->effect, nullptr);
    EXPECT_EQ(e->players[0].isExited, c.exits);
    std::vector<std::string> logs = {"轮到 Bea 的回合 (第1轮)"};
    if (c.exits) logs.insert(logs.begin(), "Ann 暂时退出了游戏");
    EXPECT_EQ(e->flushLogs(), logs);
    EXPECT_EQ(e->currentTurn, 1);
    EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
  }
}

// An effect keeps nothing of the ones before it in the match: neither the
// answers a newspaper club collected nor the tongues an honor student stored.
TEST(FinishEffect, TheNextEffectStartsClean) {
  auto e = EngineBuilder(3)
               .hand(0, {kNewspaperClub, kAlien, kAlien})   // c_001..c_003
               .hand(1, {kHonorStudent, kAlien, kAlien})    // c_004..c_006
               .hand(2, {kCulprit, kAlien, kHonorStudent})  // c_007..c_009
               .build();
  // Each passes an alien to the next seat.
  ASSERT_FALSE(useSkill(*e, kNewspaperClub));
  for (const auto& [player, uid] : {std::pair{"p0", "c_002"}, {"p1", "c_005"}, {"p2", "c_008"}}) {
    ASSERT_FALSE(e->handleEffectResponse(player, {{"card_uid", uid}})) << player;
  }

  // p1's honor student asks p2, who holds both the culprit and the last alien.
  ASSERT_FALSE(useSkill(*e, kHonorStudent));
  ASSERT_TRUE(e->isEffectResolving());
  EXPECT_EQ(e->effect->pendingResponses, Json::object());
  EXPECT_EQ(e->effect->tempData, Json({{"culprit_holder", "p2"}, {"alien_holder", "p2"}}));
  EXPECT_EQ(e->effect->step, 0);
  ASSERT_FALSE(e->handleEffectResponse("p2", {{"value", "short"}}));
  ASSERT_FALSE(e->handleEffectResponse("p2", {{"value", "none"}}));
  ASSERT_TRUE(e->effect->tempData.contains("tongues"));
  ASSERT_FALSE(e->handleEffectResponse("p1", {{"ok", true}}));

  // p2's honor student: nobody else holds the culprit, p1 the last alien.
  ASSERT_FALSE(useSkill(*e, kHonorStudent));
  ASSERT_TRUE(e->isEffectResolving());
  EXPECT_TRUE(e->effect->active);
  EXPECT_EQ(e->effect->step, 1);
  EXPECT_EQ(e->effect->waitingFor, "p1");
  EXPECT_EQ(e->effect->tempData, Json({{"culprit_holder", ""}, {"alien_holder", "p1"}}));
  EXPECT_EQ(e->effect->pendingResponses, Json::object());
}

TEST(EffectNeedsResponseFrom, EveryActivePlayerUntilTheyAnswer) {
  auto e = EngineBuilder(5)
               .hand(0, {kNewspaperClub, kAlien})
               .hand(1, {kAlien})
               .hand(2, {kAlien})
               .hand(3, {kAlien})
               .exited(3)
               .build();  // seat 4 holds nothing
  ASSERT_FALSE(useSkill(*e, kNewspaperClub));
  ASSERT_FALSE(e->handleEffectResponse("p1", {{"card_uid", e->players[1].hand[0]->uid}}));
  const std::vector<std::pair<std::string, bool>> expected = {{"p0", true},  {"p1", false}, {"p2", true},
                                                              {"p3", false}, {"p4", false}, {"ghost", false}};
  for (const auto& [id, needs] : expected) EXPECT_EQ(e->effectNeedsResponseFrom(id), needs) << id;
}

}  // namespace
}  // namespace quorlane::game
