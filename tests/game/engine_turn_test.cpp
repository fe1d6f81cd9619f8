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
  std::string f = std::string(wireName(e.phase)) + "|" + std::string(wireName(e.turnPhase)) + "|" +
                  std::to_string(e.currentTurn) + "|" + std::to_string(e.turnID) + "|" +
                  (e.selectedCard ? e.selectedCard->uid : "-") + "|" + e.selectedBy + "|" +
                  std::to_string(e.actionLogs.size()) + "|" + std::to_string(e.harmonyZone.size());
  for (const auto& p : e.players) {
    f += "|" + p.id + ":" + std::to_string(p.hand.size()) + "/" + std::to_string(p.skillZone.size()) + "/" +
         std::to_string(p.challengeZone.size()) + (p.isExited ? "x" : "");
  }
  return f;
}

TEST(SelectCard, RefusalsInOrder) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> arrange;
    std::string player;
    std::function<std::string(const Engine&)> card;
    Refusal refusal;
    std::string cardName = "";
  };
  auto own = [](std::string_view type) {
    return [type](const Engine& e) { return uidOf(e.players[0].hand, type); };
  };
  const Case cases[] = {
      // Each case also breaks the later checks, to show which one comes first.
      {"match not playing", [](Engine& e) { e.phase = Phase::Dealing; }, "p1", own(kCulprit),
       Refusal::CannotSelectCardNow},
      {"card already selected", [](Engine& e) { e.turnPhase = TurnPhase::SelectAction; }, "p1", own(kCulprit),
       Refusal::CannotSelectCardNow},
      {"effect open", [](Engine& e) { e.turnPhase = TurnPhase::EffectResolving; }, "p0", own(kYoungLady),
       Refusal::CannotSelectCardNow},
      {"not the current player", [](Engine&) {}, "p1", [](const Engine&) { return std::string("nope"); },
       Refusal::NotYourTurn},
      {"card of another player", [](Engine&) {}, "p0",
       [](const Engine& e) { return e.players[1].hand[0]->uid; }, Refusal::CardNotInHand},
      {"unknown card", [](Engine&) {}, "p0", [](const Engine&) { return std::string(""); },
       Refusal::CardNotInHand},
      {"the culprit", [](Engine&) {}, "p0", own(kCulprit), Refusal::CardUnusable, "犯人"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = EngineBuilder(3).hand(0, {kYoungLady, kCulprit, kAlien}).hand(1, {kAlien, kAlien}).build();
    c.arrange(*e);
    const std::string before = fingerprint(*e);
    auto err = e->selectCard(c.player, c.card(*e));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->code, c.refusal);
    EXPECT_EQ(err->cardName, c.cardName);
    EXPECT_EQ(fingerprint(*e), before);
  }
}

TEST(SelectCard, SelectsOnceAndKeepsTheCardInHand) {
  auto e = EngineBuilder(3).hand(0, {kYoungLady, kAlien}).build();
  const std::string uid = e->players[0].hand[1]->uid;
  ASSERT_FALSE(e->selectCard("p0", uid));
  EXPECT_EQ(e->turnPhase, TurnPhase::SelectAction);
  EXPECT_EQ(e->selectedCard, e->players[0].hand[1]);
  EXPECT_EQ(e->selectedBy, "p0");
  EXPECT_EQ(e->players[0].hand.size(), 2u);
  auto again = e->selectCard("p0", e->players[0].hand[0]->uid);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->code, Refusal::CannotSelectCardNow);
  EXPECT_EQ(e->selectedCard->uid, uid);
}

TEST(ConfirmAction, RefusalsInOrder) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> arrange;
    std::string player, action, target;
    Refusal refusal;
  };
  auto select = [](Engine& e) { ASSERT_FALSE(e.selectCard("p0", e.players[0].hand[0]->uid)); };
  const Case cases[] = {
      {"match over", [](Engine& e) { e.phase = Phase::AllExited; }, "p1", "dance", "", Refusal::NotPlaying},
      {"not the current player", select, "p1", "dance", "", Refusal::NotYourTurn},
      {"nothing selected", [](Engine&) {}, "p0", "dance", "", Refusal::NoCardSelected},
      // A selection that left the hand is no selection: using it would put
      // one card in two places.
      {"selection no longer in hand",
       [](Engine& e) {
         e.selectedCard = e.players[1].hand[0];
         e.selectedBy = "p0";
       },
       "p0", "harmony", "", Refusal::NoCardSelected},
      {"unknown action", select, "p0", "dance", "p1", Refusal::UnknownAction},
      {"challenge oneself", select, "p0", "challenge", "p0", Refusal::InvalidChallengeTarget},
      {"challenge nobody", select, "p0", "challenge", "ghost", Refusal::TargetNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = EngineBuilder(3).hand(0, {kAlien, kYoungLady, kAlien}).hand(1, {kAlien, kAlien}).build();
    c.arrange(*e);
    const std::string before = fingerprint(*e);
    auto err = e->confirmAction(c.player, c.action, c.target);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->code, c.refusal);
    EXPECT_EQ(fingerprint(*e), before);
  }
}

TEST(ConfirmAction, ChallengeAsksForATargetThenAnyUseIsAccepted) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kYoungLady, kAlien}).exited(2).build();
  ASSERT_FALSE(e->selectCard("p0", e->players[0].hand[0]->uid));
  ASSERT_FALSE(e->confirmAction("p0", "challenge", ""));
  EXPECT_EQ(e->turnPhase, TurnPhase::SelectTarget);
  EXPECT_EQ(e->players[0].hand.size(), 3u);
  // Still in target selection, an empty target is a refusal now.
  auto err = e->confirmAction("p0", "challenge", "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, Refusal::InvalidChallengeTarget);
  // Another use is still possible from target selection.
  ASSERT_FALSE(e->confirmAction("p0", "harmony", ""));
  EXPECT_EQ(e->harmonyZone.size(), 1u);
}

TEST(ConfirmAction, ChallengePlacesTheCardBeforeAnyoneEvenAnExitedPlayer) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kYoungLady, kAlien}).hand(1, {kAlien, kAlien}).exited(2).build();
  const std::string uid = e->players[0].hand[1]->uid;
  ASSERT_FALSE(play(*e, "p0", uid, kActionChallenge, "p2"));
  ASSERT_EQ(e->players[2].challengeZone.size(), 1u);
  const Card* placed = e->players[2].challengeZone[0];
  EXPECT_EQ(placed->uid, uid);
  EXPECT_EQ(placed->placedBy, "p0");
  EXPECT_EQ(placed->placedByNick, "Ann");
  EXPECT_EQ(e->flushLogs(), (std::vector<std::string>{"Ann 质疑了 Cid", "轮到 Bea 的回合 (第1轮)"}));
  EXPECT_EQ(e->currentTurn, 1);
  EXPECT_EQ(e->selectedCard, nullptr);
  EXPECT_EQ(e->selectedBy, "");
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
      {"harmony leaves one",
       {kAlien, kAlien},
       kActionHarmony,
       {"Ann 将一张牌放入了调和区", "Ann 暂时退出了游戏", "轮到 Bea 的回合 (第1轮)"},
       true},
      {"harmony leaves two",
       {kAlien, kAlien, kAlien},
       kActionHarmony,
       {"Ann 将一张牌放入了调和区", "轮到 Bea 的回合 (第1轮)"},
       false},
      {"skill without effect leaves none",
       {kStudentCouncilPresident},
       kActionSkill,
       {"Ann 使用了特技「学生会长」", "Ann 暂时退出了游戏", "轮到 Bea 的回合 (第1轮)"},
       true},
      {"challenge leaves one",
       {kAlien, kAlien},
       kActionChallenge,
       {"Ann 质疑了 Cid", "Ann 暂时退出了游戏", "轮到 Bea 的回合 (第1轮)"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(3);
    for (auto type : c.hand) b.hand(0, {type});
    auto e = b.hand(1, {kAlien, kAlien}).build();
    ASSERT_FALSE(play(*e, "p0", e->players[0].hand[0]->uid, c.action, "p2"));
    EXPECT_EQ(e->flushLogs(), c.logs);
    EXPECT_EQ(e->players[0].isExited, c.exited);
    EXPECT_EQ(e->currentTurn, 1);
    EXPECT_EQ(e->turnID, 2);
    EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
  }
}

// A short hand is judged only at the end of its owner's own turn.
TEST(FinishTurn, OnlyTheActingPlayerIsJudged) {
  auto e =
      EngineBuilder(3).hand(0, {kAlien, kAlien, kAlien}).hand(1, {kAlien}).hand(2, {kAlien, kAlien}).build();
  ASSERT_FALSE(play(*e, "p0", e->players[0].hand[0]->uid, kActionHarmony));
  EXPECT_FALSE(e->players[1].isExited);
  ASSERT_EQ(e->currentTurn, 1);
  e->flushLogs();
  ASSERT_FALSE(play(*e, "p1", e->players[1].hand[0]->uid, kActionHarmony));
  EXPECT_TRUE(e->players[1].isExited);
  EXPECT_EQ(e->flushLogs(), (std::vector<std::string>{"Bea 将一张牌放入了调和区", "Bea 暂时退出了游戏",
                                                      "轮到 Cid 的回合 (第1轮)"}));
}

TEST(FinishTurn, SkillWithoutEffectNeverWaits) {
  for (auto type : {kStudentCouncilPresident, kAlien}) {
    SCOPED_TRACE(std::string(type));
    auto e = EngineBuilder(3).hand(0, {type, kYoungLady, kYoungLady}).hand(1, {kAlien, kAlien}).build();
    ASSERT_FALSE(testing::useSkill(*e, type));
    EXPECT_FALSE(e->isEffectResolving());
    EXPECT_EQ(testing::types(e->players[0].skillZone), std::vector<std::string>{std::string(type)});
    EXPECT_EQ(e->currentTurn, 1);
    EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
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
    PlayerState* p = e->currentPlayer();
    ASSERT_FALSE(play(*e, p->id, p->hand[0]->uid, kActionHarmony));
    seen.emplace_back(e->currentTurn, e->roundNum);
  }
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{3, 1}, {0, 2}, {2, 2}, {3, 2}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(e->turnID, 5);
}

TEST(AdvanceTurn, LastPlayerKeepsTheTurnAndCountsRounds) {
  auto e = EngineBuilder(3).hand(1, {kAlien, kAlien, kAlien, kAlien}).exited(0).exited(2).turn(1).build();
  ASSERT_FALSE(play(*e, "p1", e->players[1].hand[0]->uid, kActionHarmony));
  EXPECT_EQ(e->currentTurn, 1);
  EXPECT_EQ(e->roundNum, 2);
  ASSERT_FALSE(play(*e, "p1", e->players[1].hand[0]->uid, kActionHarmony));
  EXPECT_EQ(e->roundNum, 3);
  // Down to one card: the last player leaves and the match is over.
  e->flushLogs();
  ASSERT_FALSE(play(*e, "p1", e->players[1].hand[0]->uid, kActionHarmony));
  EXPECT_EQ(e->phase, Phase::AllExited);
  EXPECT_EQ(e->turnPhase, TurnPhase::None);
  EXPECT_EQ(e->flushLogs(), (std::vector<std::string>{"Bea 将一张牌放入了调和区", "Bea 暂时退出了游戏"}));
  EXPECT_TRUE(e->flushLogs().empty());
  auto late = e->selectCard("p1", e->players[1].hand[0]->uid);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->code, Refusal::CannotSelectCardNow);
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
    auto e =
        EngineBuilder(3).hand(0, {kAlien, kAlien, kAlien}).hand(1, {kAlien, kAlien}).bot(1, c.bot).build();
    e->setBotControlled("p1", c.controlled);
    e->setBotControlled("nobody", true);  // ignored
    ASSERT_FALSE(play(*e, "p0", e->players[0].hand[0]->uid, kActionHarmony));
    EXPECT_EQ(e->flushLogs(), c.logs);
  }
}

TEST(UpdatePlayerID, FollowsTheSelectionAndChallengeCards) {
  auto e = EngineBuilder(3).hand(0, {kAlien, kAlien, kAlien}).challengeZone(1, {kAlien}, 0).build();
  ASSERT_FALSE(e->selectCard("p0", e->players[0].hand[0]->uid));
  e->updatePlayerID("p0", "fresh");
  EXPECT_EQ(e->players[0].id, "fresh");
  EXPECT_EQ(e->selectedBy, "fresh");
  EXPECT_EQ(e->players[1].challengeZone[0]->placedBy, "fresh");
  EXPECT_EQ(e->getPlayer("p0"), nullptr);
  ASSERT_FALSE(e->confirmAction("fresh", "harmony", ""));

  const std::string before = fingerprint(*e);
  e->updatePlayerID("ghost", "p1");  // no seat has the old id: nothing changes
  EXPECT_EQ(fingerprint(*e), before);
  EXPECT_EQ(e->getPlayer("p1"), &e->players[1]);
}

TEST(UpdatePlayerID, OpenEffectStaysAnswerable) {
  // The class monitor has picked p1 first; the caster p0 now picks the second.
  EffectState monitor;
  monitor.cardTypeID = kClassMonitor;
  monitor.casterID = "p0";
  monitor.waitingFor = "p0";
  monitor.step = 1;
  monitor.choiceType = kSelectPlayer;
  monitor.choiceData = {{"targets", {{{"player_id", "p2"}, {"nickname", "Cid"}}}}, {"message", "m"}};
  monitor.tempData = {{"player_a_id", "p1"}};
  auto e = EngineBuilder(3)
               .hand(0, {kAlien, kAlien})
               .hand(1, {kYoungLady})
               .hand(2, {kHonorStudent})
               .skillZone(0, {kClassMonitor})
               .effect(monitor)
               .build();
  e->updatePlayerID("p0", "n0");
  e->updatePlayerID("p1", "n1");
  e->updatePlayerID("p2", "n2");
  EXPECT_EQ(e->effect->casterID, "n0");
  EXPECT_EQ(e->effect->waitingFor, "n0");
  EXPECT_EQ(e->effect->tempData["player_a_id"], "n1");
  EXPECT_EQ(e->effect->choiceData["targets"][0]["player_id"], "n2");

  ASSERT_FALSE(e->handleEffectResponse("n0", {{"player_id", "n2"}}));
  EXPECT_TRUE(e->effectNeedsResponseFrom("n1"));
  ASSERT_FALSE(e->handleEffectResponse("n1", {{"card_uid", e->players[1].hand[0]->uid}}));
  ASSERT_FALSE(e->handleEffectResponse("n2", {{"card_uid", e->players[2].hand[0]->uid}}));
  EXPECT_EQ(testing::types(e->players[1].hand), std::vector<std::string>{"honor_student"});
  EXPECT_EQ(testing::types(e->players[2].hand), std::vector<std::string>{"young_lady"});
}

TEST(UpdatePlayerID, NewspaperAnswerMovesWithThePlayer) {
  EffectState paper;
  paper.cardTypeID = kNewspaperClub;
  paper.casterID = "p0";
  paper.choiceType = kAllSelectCard;
  paper.choiceData = {{"message", "m"}};
  auto e = EngineBuilder(3).hand(0, {kAlien, kAlien}).hand(1, {kYoungLady}).effect(paper).build();
  ASSERT_FALSE(e->handleEffectResponse("p1", {{"card_uid", e->players[1].hand[0]->uid}}));
  e->updatePlayerID("p1", "n1");
  EXPECT_FALSE(e->effectNeedsResponseFrom("n1"));
  EXPECT_TRUE(e->effect->pendingResponses.contains("n1"));
  EXPECT_FALSE(e->effect->pendingResponses.contains("p1"));
  // The last answer completes the set with the renamed player's answer in it.
  ASSERT_FALSE(e->handleEffectResponse("p0", {{"card_uid", e->players[0].hand[0]->uid}}));
  EXPECT_FALSE(e->isEffectResolving());
  EXPECT_EQ(testing::types(e->players[0].hand), (std::vector<std::string>{"alien", "young_lady"}));
}

}  // namespace
}  // namespace quorlane::game
