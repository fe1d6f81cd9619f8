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
using testing::types;
using testing::useSkill;
using util::Json;

// A card whose target set is empty opens nothing and the turn ends at once.
TEST(InspectionEffects, NothingToActOnOpensNoEffect) {
  struct Case {
    const char* name;
    std::string_view card;
    std::function<void(EngineBuilder&)> arrange;
  };
  const Case cases[] = {
      {"discipline: others exited or empty-handed", kDisciplineCommitteeMember,
       [](EngineBuilder& b) { b.hand(1, {kAlien}).exited(1); }},
      {"library: empty harmony zone", kLibraryCommitteeMember, [](EngineBuilder& b) { b.hand(1, {kAlien}); }},
      {"health: only health cards were used", kHealthCommitteeMember,
       [](EngineBuilder& b) { b.skillZone(1, {kHealthCommitteeMember}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(3);
    b.hand(0, {c.card, kAlien, kAlien});
    c.arrange(b);
    auto e = b.build();
    ASSERT_FALSE(useSkill(*e, c.card));
    EXPECT_FALSE(e->isEffectResolving());
    // A later turn has started (with nobody else able to play, the caster's
    // own again).
    EXPECT_GT(e->turnID, 1);
    EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
  }
}

TEST(Discipline, CasterPicksAPlayerAndSeesTheWholeHand) {
  auto e = EngineBuilder(4)
               .hand(0, {kDisciplineCommitteeMember, kAlien, kAlien})
               .hand(1, {kCulprit, kGoHomeClub})
               .hand(2, {kAlien})
               .exited(2)
               .build();  // seat 3 holds nothing
  ASSERT_FALSE(useSkill(*e, kDisciplineCommitteeMember));
  const EffectState& f = *e->effect;
  EXPECT_EQ(f.choiceType, "select_player");
  EXPECT_EQ(f.choiceData, Json({{"message", "选择要查看手牌的玩家"},
                                {"targets", {{{"player_id", "p1"}, {"nickname", "Bea"}}}}}));
  EXPECT_EQ(f.tempData, Json::object());

  ASSERT_FALSE(e->handleEffectResponse("p0", {{"player_id", "p1"}}));
  EXPECT_EQ(e->effect->step, 1);
  EXPECT_EQ(e->effect->waitingFor, "p0");
  EXPECT_EQ(e->effect->choiceType, "view_cards");
  EXPECT_EQ(e->effect->choiceData,
            Json({{"message", "Bea 的手牌"},
                  {"cards",
                   {{{"uid", "c_004"}, {"type_id", "culprit"}, {"name", "犯人"}, {"mp", 0}},
                    {{"uid", "c_005"}, {"type_id", "go_home_club"}, {"name", "归宅部"}, {"mp", 0}}}}}));

  ASSERT_FALSE(e->handleEffectResponse("p0", {{"ok", true}}));
  EXPECT_FALSE(e->isEffectResolving());
  EXPECT_EQ(types(e->players[1].hand), (std::vector<std::string>{"culprit", "go_home_club"}));
  EXPECT_EQ(e->currentTurn, 1);
}

TEST(Library, ShowsTheHarmonyZoneFaceUp) {
  auto e = EngineBuilder(3)
               .hand(0, {kLibraryCommitteeMember, kAlien, kAlien})
               .harmony({kAlien, kClassMonitor})
               .build();
  ASSERT_FALSE(useSkill(*e, kLibraryCommitteeMember));
  EXPECT_EQ(e->effect->choiceType, "view_cards");
  EXPECT_EQ(e->effect->choiceData,
            Json({{"message", "调和区的卡牌"},
                  {"cards",
                   {{{"uid", "c_004"}, {"type_id", "alien"}, {"name", "外星人"}, {"mp", -1}},
                    {{"uid", "c_005"}, {"type_id", "class_monitor"}, {"name", "班长"}, {"mp", 2}}}}}));
}

TEST(Health, TakesBackAnyUsedSkillCardButHealthCards) {
  auto e = EngineBuilder(3)
               .hand(0, {kHealthCommitteeMember, kAlien, kAlien})      // c_001..c_003
               .skillZone(0, {kYoungLady})                             // c_004, the caster's own
               .skillZone(2, {kHealthCommitteeMember, kClassMonitor})  // c_005, c_006
               .exited(2)
               .hand(1, {kAlien, kAlien})  // so that the next turn can be played
               .build();
  ASSERT_FALSE(useSkill(*e, kHealthCommitteeMember));
  EXPECT_EQ(e->effect->choiceType, "select_skill_card");
  EXPECT_EQ(
      e->effect->choiceData,
      Json({{"message", "选择一张已使用的牌加入手牌"},
            {"cards",
             {{{"uid", "c_004"}, {"type_id", "young_lady"}, {"name", "大小姐"}, {"owner_id", "p0"}},
              {{"uid", "c_006"}, {"type_id", "class_monitor"}, {"name", "班长"}, {"owner_id", "p2"}}}}}));

  // The card the caster just used is a health card too.
  auto refused = e->handleEffectResponse("p0", {{"card_uid", "c_001"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, Refusal::CardNotFound);
  EXPECT_TRUE(e->effectNeedsResponseFrom("p0"));

  // From an exited player's zone; "owner_id" plays no part.
  ASSERT_FALSE(e->handleEffectResponse("p0", {{"card_uid", "c_006"}, {"owner_id", "p1"}}));
  EXPECT_EQ(types(e->players[0].hand), (std::vector<std::string>{"alien", "alien", "class_monitor"}));
  EXPECT_EQ(types(e->players[2].skillZone), std::vector<std::string>{"health_committee_member"});
  EXPECT_FALSE(e->isEffectResolving());
  EXPECT_EQ(e->currentTurn, 1);
}

// The infected person arms a choice for the user's next turn start.
TEST(Infected, NextTurnStartsWithAHarmonyCardToTake) {
  auto e = EngineBuilder(3)
               .hand(0, {kInfectedPerson, kAlien, kAlien})  // c_001..c_003
               .hand(1, {kAlien, kAlien, kAlien})           // c_004..c_006
               .hand(2, {kAlien, kAlien, kAlien})           // c_007..c_009
               .harmony({kYoungLady})                       // c_010
               .build();
  ASSERT_FALSE(useSkill(*e, kInfectedPerson));
  EXPECT_FALSE(e->isEffectResolving());  // nothing opens at use
  EXPECT_TRUE(e->players[0].infectedActive);
  for (const char* id : {"p1", "p2"}) {
    ASSERT_FALSE(testing::play(*e, id, e->getPlayer(id)->hand[0]->uid, kActionHarmony));
  }
  ASSERT_EQ(e->currentTurn, 0);
  EXPECT_FALSE(e->players[0].infectedActive);
  EXPECT_EQ(e->turnPhase, TurnPhase::EffectResolving);
  EXPECT_EQ(e->effect->cardTypeID, "infected_person");
  EXPECT_EQ(e->effect->casterID, "p0");
  EXPECT_EQ(e->effect->waitingFor, "p0");
  EXPECT_EQ(e->effect->choiceType, "select_harmony_card");
  // The zone is offered face down: UIDs only.
  EXPECT_EQ(e->effect->choiceData,
            Json({{"message", "感染者效果：选择调和区的一张牌加入手牌"},
                  {"cards", {{{"uid", "c_010"}}, {{"uid", "c_004"}}, {{"uid", "c_007"}}}}}));
  // The announcement comes before the choice opens.
  EXPECT_EQ(e->flushLogs().back(), "轮到 Ann 的回合 (第2轮)");
  const std::int64_t turn = e->turnID;

  ASSERT_FALSE(e->handleEffectResponse("p0", {{"card_uid", "c_004"}}));
  EXPECT_FALSE(e->isEffectResolving());
  EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
  EXPECT_EQ(e->currentTurn, 0);
  EXPECT_EQ(e->turnID, turn);
  EXPECT_TRUE(e->flushLogs().empty());
  EXPECT_EQ(testing::uids(e->players[0].hand), (std::vector<std::string>{"c_002", "c_003", "c_004"}));
  EXPECT_EQ(testing::uids(e->harmonyZone), (std::vector<std::string>{"c_010", "c_007"}));
}

TEST(Infected, UsedWithOneCardLeftArmsNothing) {
  auto e = EngineBuilder(3).hand(0, {kInfectedPerson, kAlien}).hand(1, {kAlien, kAlien}).build();
  ASSERT_FALSE(useSkill(*e, kInfectedPerson));
  EXPECT_FALSE(e->players[0].infectedActive);
  EXPECT_TRUE(e->players[0].isExited);
}

// The armed choice is spent at the next turn start whatever happens there:
// without the card in the skill zone or without a harmony card it is lost,
// not postponed.
TEST(Infected, SpentAtTheNextTurnStart) {
  struct Case {
    const char* name;
    bool cardInSkillZone, harmonyCard, opens;
  };
  const Case cases[] = {
      {"both present", true, true, true},
      {"card taken back from the skill zone", false, true, false},
      {"harmony zone empty", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(3);
    b.hand(0, {kAlien, kAlien}).hand(2, {kAlien, kAlien, kAlien}).infectedArmed(0).turn(2);
    if (c.cardInSkillZone) b.skillZone(0, {kInfectedPerson});
    if (c.harmonyCard) b.harmony({kAlien});
    auto e = b.build();
    // p2 challenges, leaving the harmony zone as it is; play wraps to p0.
    ASSERT_FALSE(testing::play(*e, "p2", e->players[2].hand[0]->uid, kActionChallenge, "p1"));
    ASSERT_EQ(e->currentTurn, 0);
    EXPECT_EQ(e->isEffectResolving(), c.opens);
    EXPECT_EQ(e->turnPhase, c.opens ? TurnPhase::EffectResolving : TurnPhase::SelectCard);
    EXPECT_FALSE(e->players[0].infectedActive);
  }
}

}  // namespace
}  // namespace quorlane::game
