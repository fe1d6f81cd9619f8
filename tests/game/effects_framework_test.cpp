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
