#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/engine.hpp"
#include "support/engine_builder.hpp"
#include "util/json.hpp"

namespace quorlane::game {
namespace {

using testing::EngineBuilder;
using testing::useSkill;
using util::Json;

// Everything about a match that an answer could change.
Json state(const Engine& e) {
  Json s = {{"phase", e.Phase}, {"turn_phase", e.TurnPhase}, {"turn", e.CurrentTurn}, {"turn_id", e.TurnID}};
  Json harmony = Json::array();
  for (const Card* c : e.HarmonyZone) harmony.push_back(c->UID);
  s["harmony"] = harmony;
  for (const auto& p : e.Players) {
    s["players"].push_back({{"id", p.ID},
                            {"hand", testing::uids(p.Hand)},
                            {"skill", testing::uids(p.SkillZone)},
                            {"challenge", testing::uids(p.ChallengeZone)},
                            {"exited", p.IsExited}});
  }
  if (e.Effect) {
    const EffectState& f = *e.Effect;
    s["effect"] = {{"step", f.Step},         {"waiting", f.WaitingFor},  {"choice", f.ChoiceType},
                   {"data", f.ChoiceData},   {"temp", f.TempData},       {"pending", f.PendingResponses},
                   {"caster", f.CasterID},   {"type", f.CardTypeID}};
  }
  return s;
}

TEST(HandleEffectResponse, NothingOpen) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kAlien}).build();
  const Json before = state(*e);
  auto err = e->HandleEffectResponse("p0", {{"ok", true}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "no active effect");
  EXPECT_EQ(state(*e), before);
  EXPECT_FALSE(e->IsEffectResolving());
  EXPECT_FALSE(e->EffectNeedsResponseFrom("p0"));
}

TEST(HandleEffectResponse, OnlyTheAwaitedPlayerAnswers) {
  auto e = EngineBuilder(3).hand(0, {kDisciplineCommitteeMember, kAlien, kAlien}).hand(1, {kAlien}).build();
  ASSERT_FALSE(useSkill(*e, kDisciplineCommitteeMember));
  EXPECT_EQ(e->TurnPhase, "effect_resolving");
  const Json before = state(*e);
  auto err = e->HandleEffectResponse("p1", {{"player_id", "p1"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "not waiting for your response");
  EXPECT_EQ(state(*e), before);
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

// The two answers the card rules refuse: a player id that names no seat for
// the discipline committee member, and a card that is no usable skill card
// for the health committee member. The match is left exactly as it was and
// the same player is asked again.
TEST(HandleEffectResponse, RefusedAnswersChangeNothing) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Engine>()> open;
    Json answer;
    std::string error;
  };
  auto discipline = [] {
    auto e = EngineBuilder(3).hand(0, {kDisciplineCommitteeMember, kAlien, kAlien}).hand(1, {kAlien}).build();
    EXPECT_FALSE(useSkill(*e, kDisciplineCommitteeMember));
    return e;
  };
  auto health = [] {
    auto e = EngineBuilder(3)
                 .hand(0, {kHealthCommitteeMember, kAlien, kAlien})
                 .skillZone(1, {kHealthCommitteeMember, kYoungLady})
                 .build();
    EXPECT_FALSE(useSkill(*e, kHealthCommitteeMember));
    return e;
  };
  const Case cases[] = {
      {"player id of no seat", discipline, {{"player_id", "ghost"}}, "invalid target"},
      {"player id not a string", discipline, {{"player_id", 1}}, "invalid target"},
      {"answer not an object", discipline, Json::array({"p1"}), "invalid target"},
      {"a health card", health, {{"card_uid", "c_004"}}, "card not found"},
      {"a hand card", health, {{"card_uid", "c_002"}}, "card not found"},
      {"card uid a number, read as empty", health, {{"card_uid", 5}}, "card not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = c.open();
    ASSERT_TRUE(e->IsEffectResolving());
    const Json before = state(*e);
    auto err = e->HandleEffectResponse("p0", c.answer);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, c.error);
    EXPECT_EQ(state(*e), before);
    EXPECT_TRUE(e->EffectNeedsResponseFrom("p0"));
  }
}

}  // namespace
}  // namespace quorlane::game
