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
  auto err = e->HandleEffectResponse("p0", {{"ok", true}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "no active effect");
  EXPECT_EQ(matchState(*e), before);
  EXPECT_FALSE(e->IsEffectResolving());
  EXPECT_FALSE(e->EffectNeedsResponseFrom("p0"));
}

TEST(HandleEffectResponse, OnlyTheAwaitedPlayerAnswers) {
  auto e = EngineBuilder(3).hand(0, {kDisciplineCommitteeMember, kAlien, kAlien}).hand(1, {kAlien}).build();
  ASSERT_FALSE(useSkill(*e, kDisciplineCommitteeMember));
  EXPECT_EQ(e->TurnPhase, "effect_resolving");
  const Json before = matchState(*e);
  auto err = e->HandleEffectResponse("p1", {{"player_id", "p1"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "not waiting for your response");
  EXPECT_EQ(matchState(*e), before);
  EXPECT_TRUE(e->EffectNeedsResponseFrom("p0"));
  EXPECT_FALSE(e->EffectNeedsResponseFrom("p1"));
}

// While the effect waits no card can be selected and no action confirmed.
TEST(HandleEffectResponse, TurnStandsStillWhileAnEffectWaits) {
  auto e = EngineBuilder(3).hand(0, {kLibraryCommitteeMember, kAlien, kAlien}).harmony({kAlien}).build();
  ASSERT_FALSE(useSkill(*e, kLibraryCommitteeMember));
  auto select = e->SelectCard("p0", e->Players[0].Hand[0]->UID);
  ASSERT_TRUE(select);
  EXPECT_EQ(select->message, "cannot select card now");
  auto confirm = e->ConfirmAction("p0", "harmony", "");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->message, "no card selected");
}

// The caster's exit test runs when the effect ends, on the hand it left.
TEST(FinishEffect, EndsTheCastersTurnOnTheHandLeft) {
  struct Case {
    std::vector<std::string_view> hand;
    bool exits;
  };
  for (const auto& c : {Case{{kLibraryCommitteeMember, kAlien}, true}, Case{{kLibraryCommitteeMember, kAlien, kAlien}, false}}) {
    SCOPED_TRACE(c.hand.size());
    EngineBuilder b(3);
    for (auto t : c.hand) b.hand(0, {t});
    auto e = b.hand(1, {kAlien, kAlien}).harmony({kAlien}).build();
    ASSERT_FALSE(useSkill(*e, kLibraryCommitteeMember));
    e->FlushLogs();
    // Even an empty object acknowledges the view.
    ASSERT_FALSE(e->HandleEffectResponse("p0", Json::object()));
    EXPECT_FALSE(e->IsEffectResolving());
    EXPECT_EQ(e->Effect, nullptr);
    EXPECT_EQ(e->Players[0].IsExited, c.exits);
    std::vector<std::string> logs = {"轮到 Bea 的回合 (第1轮)"};
    if (c.exits) logs.insert(logs.begin(), "Ann 暂时退出了游戏");
    EXPECT_EQ(e->FlushLogs(), logs);
    EXPECT_EQ(e->CurrentTurn, 1);
    EXPECT_EQ(e->TurnPhase, "select_card");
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
  ASSERT_FALSE(e->HandleEffectResponse("p1", {{"card_uid", e->Players[1].Hand[0]->UID}}));
  const std::vector<std::pair<std::string, bool>> expected = {
      {"p0", true}, {"p1", false}, {"p2", true}, {"p3", false}, {"p4", false}, {"ghost", false}};
  for (const auto& [id, needs] : expected) EXPECT_EQ(e->EffectNeedsResponseFrom(id), needs) << id;
}

}  // namespace
}  // namespace quorlane::game
