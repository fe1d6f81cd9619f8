#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/engine.hpp"
#include "support/engine_builder.hpp"

namespace quorlane::game {
namespace {

using testing::EngineBuilder;
using testing::play;
using testing::uidOf;
using testing::uids;

// Everything a refused command must leave as it was.
std::string fingerprint(const Engine& e) {
  std::string f = e.Phase + "|" + e.TurnPhase + "|" + std::to_string(e.CurrentTurn) + "|" +
                  std::to_string(e.TurnID) + "|" + (e.SelectedCard ? e.SelectedCard->UID : "-") + "|" +
                  e.SelectedBy + "|" + std::to_string(e.ActionLogs.size()) + "|" +
                  std::to_string(e.HarmonyZone.size());
  for (const auto& p : e.Players) {
    f += "|" + p.ID + ":" + std::to_string(p.Hand.size()) + "/" + std::to_string(p.SkillZone.size()) + "/" +
         std::to_string(p.ChallengeZone.size()) + (p.IsExited ? "x" : "");
  }
  return f;
}

TEST(SelectCard, RefusalsInOrder) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> arrange;
    std::string player;
    std::function<std::string(const Engine&)> card;
    std::string error;
  };
  auto own = [](std::string_view type) {
    return [type](const Engine& e) { return uidOf(e.Players[0].Hand, type); };
  };
  const Case cases[] = {
      // Each case also breaks the later checks, to show which one comes first.
      {"match not playing", [](Engine& e) { e.Phase = "dealing"; }, "p1", own(kCulprit), "cannot select card now"},
      {"card already selected", [](Engine& e) { e.TurnPhase = "select_action"; }, "p1", own(kCulprit),
       "cannot select card now"},
      {"effect open", [](Engine& e) { e.TurnPhase = "effect_resolving"; }, "p0", own(kYoungLady),
       "cannot select card now"},
      {"not the current player", [](Engine&) {}, "p1", [](const Engine&) { return std::string("nope"); },
       "not your turn"},
      {"card of another player", [](Engine&) {}, "p0",
       [](const Engine& e) { return e.Players[1].Hand[0]->UID; }, "card not in hand"},
      {"unknown card", [](Engine&) {}, "p0", [](const Engine&) { return std::string(""); }, "card not in hand"},
      {"the culprit", [](Engine&) {}, "p0", own(kCulprit), "「犯人」无法被使用"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = EngineBuilder(3).hand(0, {kYoungLady, kCulprit, kAlien}).hand(1, {kAlien, kAlien}).build();
    c.arrange(*e);
    const std::string before = fingerprint(*e);
    auto err = e->SelectCard(c.player, c.card(*e));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, c.error);
    EXPECT_EQ(fingerprint(*e), before);
  }
}

TEST(SelectCard, SelectsOnceAndKeepsTheCardInHand) {
  auto e = EngineBuilder(3).hand(0, {kYoungLady, kAlien}).build();
  const std::string uid = e->Players[0].Hand[1]->UID;
  ASSERT_FALSE(e->SelectCard("p0", uid));
  EXPECT_EQ(e->TurnPhase, "select_action");
  EXPECT_EQ(e->SelectedCard, e->Players[0].Hand[1]);
  EXPECT_EQ(e->SelectedBy, "p0");
  EXPECT_EQ(e->Players[0].Hand.size(), 2u);
  auto again = e->SelectCard("p0", e->Players[0].Hand[0]->UID);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message, "cannot select card now");
  EXPECT_EQ(e->SelectedCard->UID, uid);
}

TEST(ConfirmAction, RefusalsInOrder) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> arrange;
    std::string player, action, target;
    std::string error;
  };
  auto select = [](Engine& e) { ASSERT_FALSE(e.SelectCard("p0", e.Players[0].Hand[0]->UID)); };
  const Case cases[] = {
      {"match over", [](Engine& e) { e.Phase = "all_exited"; }, "p1", "dance", "", "not playing"},
      {"not the current player", select, "p1", "dance", "", "not your turn"},
      {"nothing selected", [](Engine&) {}, "p0", "dance", "", "no card selected"},
      // A selection that left the hand is no selection: using it would put
      // one card in two places.
      {"selection no longer in hand",
       [](Engine& e) {
         e.SelectedCard = e.Players[1].Hand[0];
         e.SelectedBy = "p0";
       },
       "p0", "harmony", "", "no card selected"},
      {"unknown action", select, "p0", "dance", "p1", "unknown action"},
      {"challenge oneself", select, "p0", "challenge", "p0", "invalid challenge target"},
      {"challenge nobody", select, "p0", "challenge", "ghost", "target not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = EngineBuilder(3).hand(0, {kAlien, kYoungLady, kAlien}).hand(1, {kAlien, kAlien}).build();
    c.arrange(*e);
    const std::string before = fingerprint(*e);
    auto err = e->ConfirmAction(c.player, c.action, c.target);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, c.error);
    EXPECT_EQ(fingerprint(*e), before);
  }
}

TEST(ConfirmAction, ChallengeAsksForATargetThenAnyUseIsAccepted) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kYoungLady, kAlien}).exited(2).build();
  ASSERT_FALSE(e->SelectCard("p0", e->Players[0].Hand[0]->UID));
  ASSERT_FALSE(e->ConfirmAction("p0", "challenge", ""));
  EXPECT_EQ(e->TurnPhase, "select_target");
  EXPECT_EQ(e->Players[0].Hand.size(), 3u);
  // Still in target selection, an empty target is a refusal now.
  auto err = e->ConfirmAction("p0", "challenge", "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "invalid challenge target");
  // Another use is still possible from target selection.
  ASSERT_FALSE(e->ConfirmAction("p0", "harmony", ""));
  EXPECT_EQ(e->HarmonyZone.size(), 1u);
}

TEST(ConfirmAction, ChallengePlacesTheCardBeforeAnyoneEvenAnExitedPlayer) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kYoungLady, kAlien}).hand(1, {kAlien, kAlien}).exited(2).build();
  const std::string uid = e->Players[0].Hand[1]->UID;
  ASSERT_FALSE(play(*e, "p0", uid, kActionChallenge, "p2"));
  ASSERT_EQ(e->Players[2].ChallengeZone.size(), 1u);
  const Card* placed = e->Players[2].ChallengeZone[0];
  EXPECT_EQ(placed->UID, uid);
  EXPECT_EQ(placed->PlacedBy, "p0");
  EXPECT_EQ(placed->PlacedByNick, "Ann");
  EXPECT_EQ(e->FlushLogs(), (std::vector<std::string>{"Ann 质疑了 Cid", "轮到 Bea 的回合 (第1轮)"}));
  EXPECT_EQ(e->CurrentTurn, 1);
  EXPECT_EQ(e->SelectedCard, nullptr);
  EXPECT_EQ(e->SelectedBy, "");
}

// The exit test looks at the acting player's hand after the move.
TEST(FinishTurn, ExitWithOneCardOrNoneLeft) {
  struct Case {
    const char* name;
    std::vector<std::string_view> hand;
    std::string_view action;
    std::vector<std::string> logs;
    bool exited;
  };
  const Case cases[] = {
      {"harmony leaves one", {kAlien, kAlien}, kActionHarmony,
       {"Ann 将一张牌放入了调和区", "Ann 暂时退出了游戏", "轮到 Bea 的回合 (第1轮)"}, true},
      {"harmony leaves two", {kAlien, kAlien, kAlien}, kActionHarmony,
       {"Ann 将一张牌放入了调和区", "轮到 Bea 的回合 (第1轮)"}, false},
      {"skill without effect leaves none", {kStudentCouncilPresident}, kActionSkill,
       {"Ann 使用了特技「学生会长」", "Ann 暂时退出了游戏", "轮到 Bea 的回合 (第1轮)"}, true},
      {"challenge leaves one", {kAlien, kAlien}, kActionChallenge,
       {"Ann 质疑了 Cid", "Ann 暂时退出了游戏", "轮到 Bea 的回合 (第1轮)"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(3);
    for (auto type : c.hand) b.hand(0, {type});
    auto e = b.hand(1, {kAlien, kAlien}).build();
    ASSERT_FALSE(play(*e, "p0", e->Players[0].Hand[0]->UID, c.action, "p2"));
    EXPECT_EQ(e->FlushLogs(), c.logs);
    EXPECT_EQ(e->Players[0].IsExited, c.exited);
    EXPECT_EQ(e->CurrentTurn, 1);
    EXPECT_EQ(e->TurnID, 2);
    EXPECT_EQ(e->TurnPhase, "select_card");
  }
}

// A short hand is judged only at the end of its owner's own turn.
TEST(FinishTurn, OnlyTheActingPlayerIsJudged) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kAlien, kAlien}).hand(1, {kAlien}).hand(2, {kAlien, kAlien}).build();
  ASSERT_FALSE(play(*e, "p0", e->Players[0].Hand[0]->UID, kActionHarmony));
  EXPECT_FALSE(e->Players[1].IsExited);
  ASSERT_EQ(e->CurrentTurn, 1);
  e->FlushLogs();
  ASSERT_FALSE(play(*e, "p1", e->Players[1].Hand[0]->UID, kActionHarmony));
  EXPECT_TRUE(e->Players[1].IsExited);
  EXPECT_EQ(e->FlushLogs(),
            (std::vector<std::string>{"Bea 将一张牌放入了调和区", "Bea 暂时退出了游戏", "轮到 Cid 的回合 (第1轮)"}));
}

TEST(FinishTurn, SkillWithoutEffectNeverWaits) {
  for (auto type : {kStudentCouncilPresident, kAlien}) {
    SCOPED_TRACE(std::string(type));
    auto e = EngineBuilder(3).hand(0, {type, kYoungLady, kYoungLady}).hand(1, {kAlien, kAlien}).build();
    ASSERT_FALSE(testing::useSkill(*e, type));
    EXPECT_FALSE(e->IsEffectResolving());
    EXPECT_EQ(testing::types(e->Players[0].SkillZone), std::vector<std::string>{std::string(type)});
    EXPECT_EQ(e->CurrentTurn, 1);
    EXPECT_EQ(e->TurnPhase, "select_card");
  }
}

// First player at seat 2 of 4: seats 2 and 3 play round 1, seat 0 opens
// round 2; exited seats are skipped and a wrap past them still counts.
TEST(AdvanceTurn, RoundsCountWhenPlayWraps) {
  auto e = EngineBuilder(4)
               .hand(0, {kAlien, kAlien, kAlien})
               .hand(2, {kAlien, kAlien, kAlien})
               .hand(3, {kAlien, kAlien, kAlien})
               .exited(1)
               .turn(2)
               .build();
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;  // (seat, round)
  for (int move = 0; move < 4; ++move) {
    PlayerState* p = e->CurrentPlayer();
    ASSERT_FALSE(play(*e, p->ID, p->Hand[0]->UID, kActionHarmony));
    seen.emplace_back(e->CurrentTurn, e->RoundNum);
  }
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{3, 1}, {0, 2}, {2, 2}, {3, 2}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(e->TurnID, 5);
}

TEST(AdvanceTurn, LastPlayerKeepsTheTurnAndCountsRounds) {
  auto e = EngineBuilder(3).hand(1, {kAlien, kAlien, kAlien, kAlien}).exited(0).exited(2).turn(1).build();
  ASSERT_FALSE(play(*e, "p1", e->Players[1].Hand[0]->UID, kActionHarmony));
  EXPECT_EQ(e->CurrentTurn, 1);
  EXPECT_EQ(e->RoundNum, 2);
  ASSERT_FALSE(play(*e, "p1", e->Players[1].Hand[0]->UID, kActionHarmony));
  EXPECT_EQ(e->RoundNum, 3);
  // Down to one card: the last player leaves and the match is over.
  e->FlushLogs();
  ASSERT_FALSE(play(*e, "p1", e->Players[1].Hand[0]->UID, kActionHarmony));
  EXPECT_EQ(e->Phase, "all_exited");
  EXPECT_EQ(e->TurnPhase, "");
  EXPECT_EQ(e->FlushLogs(), (std::vector<std::string>{"Bea 将一张牌放入了调和区", "Bea 暂时退出了游戏"}));
  EXPECT_TRUE(e->FlushLogs().empty());
  auto late = e->SelectCard("p1", e->Players[1].Hand[0]->UID);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->message, "cannot select card now");
}

TEST(StartTurn, BotLikeSeatsAreNotAnnounced) {
  struct Case {
    const char* name;
    bool bot, controlled;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"human", false, false, {"Ann 将一张牌放入了调和区", "轮到 Bea 的回合 (第1轮)"}},
      {"bot", true, false, {"Ann 将一张牌放入了调和区"}},
      {"taken over", false, true, {"Ann 将一张牌放入了调和区"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = EngineBuilder(3).hand(0, {kAlien, kAlien, kAlien}).hand(1, {kAlien, kAlien}).bot(1, c.bot).build();
    e->SetBotControlled("p1", c.controlled);
    e->SetBotControlled("nobody", true);  // ignored
    ASSERT_FALSE(play(*e, "p0", e->Players[0].Hand[0]->UID, kActionHarmony));
    EXPECT_EQ(e->FlushLogs(), c.logs);
  }
}

TEST(UpdatePlayerID, FollowsTheSelectionAndChallengeCards) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kAlien, kAlien}).challengeZone(1, {kAlien}, 0).build();
  ASSERT_FALSE(e->SelectCard("p0", e->Players[0].Hand[0]->UID));
  e->UpdatePlayerID("p0", "fresh");
  EXPECT_EQ(e->Players[0].ID, "fresh");
  EXPECT_EQ(e->SelectedBy, "fresh");
  EXPECT_EQ(e->Players[1].ChallengeZone[0]->PlacedBy, "fresh");
  EXPECT_EQ(e->GetPlayer("p0"), nullptr);
  ASSERT_FALSE(e->ConfirmAction("fresh", "harmony", ""));

  const std::string before = fingerprint(*e);
  e->UpdatePlayerID("ghost", "p1");  // no seat has the old id: nothing changes
  EXPECT_EQ(fingerprint(*e), before);
  EXPECT_EQ(e->GetPlayer("p1"), &e->Players[1]);
}

TEST(UpdatePlayerID, OpenEffectStaysAnswerable) {
  // The class monitor has picked p1 first; the caster p0 now picks the second.
  EffectState monitor;
  monitor.CardTypeID = kClassMonitor;
  monitor.CasterID = "p0";
  monitor.WaitingFor = "p0";
  monitor.Step = 1;
  monitor.ChoiceType = kSelectPlayer;
  monitor.ChoiceData = {{"targets", {{{"player_id", "p2"}, {"nickname", "Cid"}}}}, {"message", "m"}};
  monitor.TempData = {{"player_a_id", "p1"}};
  auto e = EngineBuilder(3)
               .hand(0, {kAlien, kAlien})
               .hand(1, {kYoungLady})
               .hand(2, {kHonorStudent})
               .skillZone(0, {kClassMonitor})
               .effect(monitor)
               .build();
  e->UpdatePlayerID("p0", "n0");
  e->UpdatePlayerID("p1", "n1");
  e->UpdatePlayerID("p2", "n2");
  EXPECT_EQ(e->Effect->CasterID, "n0");
  EXPECT_EQ(e->Effect->WaitingFor, "n0");
  EXPECT_EQ(e->Effect->TempData["player_a_id"], "n1");
  EXPECT_EQ(e->Effect->ChoiceData["targets"][0]["player_id"], "n2");

  ASSERT_FALSE(e->HandleEffectResponse("n0", {{"player_id", "n2"}}));
  EXPECT_TRUE(e->EffectNeedsResponseFrom("n1"));
  ASSERT_FALSE(e->HandleEffectResponse("n1", {{"card_uid", e->Players[1].Hand[0]->UID}}));
  ASSERT_FALSE(e->HandleEffectResponse("n2", {{"card_uid", e->Players[2].Hand[0]->UID}}));
  EXPECT_EQ(testing::types(e->Players[1].Hand), std::vector<std::string>{"honor_student"});
  EXPECT_EQ(testing::types(e->Players[2].Hand), std::vector<std::string>{"young_lady"});
}

TEST(UpdatePlayerID, NewspaperAnswerMovesWithThePlayer) {
  EffectState paper;
  paper.CardTypeID = kNewspaperClub;
  paper.CasterID = "p0";
  paper.ChoiceType = kAllSelectCard;
  paper.ChoiceData = {{"message", "m"}};
  auto e = EngineBuilder(3).hand(0, {kAlien, kAlien}).hand(1, {kYoungLady}).effect(paper).build();
  ASSERT_FALSE(e->HandleEffectResponse("p1", {{"card_uid", e->Players[1].Hand[0]->UID}}));
  e->UpdatePlayerID("p1", "n1");
  EXPECT_FALSE(e->EffectNeedsResponseFrom("n1"));
  EXPECT_TRUE(e->Effect->PendingResponses.contains("n1"));
  EXPECT_FALSE(e->Effect->PendingResponses.contains("p1"));
  // The last answer completes the set with the renamed player's answer in it.
  ASSERT_FALSE(e->HandleEffectResponse("p0", {{"card_uid", e->Players[0].Hand[0]->UID}}));
  EXPECT_FALSE(e->IsEffectResolving());
  EXPECT_EQ(testing::types(e->Players[0].Hand), (std::vector<std::string>{"alien", "young_lady"}));
}

}  // namespace
}  // namespace quorlane::game
