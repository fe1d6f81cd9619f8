/*
 * Plays the skills that move cards between hands, the harmony zone and the challenge zones, one
 * answer at a time. useSkill opens an effect, whose step, waitingFor, choiceType and choiceData
 * describe the question, and an accepted answer leads to the next question or closes the effect.
 * Earlier choices can wait in tempData meanwhile. The tests compare exact uids, which the builder
 * hands out in the order cards are added, so the order of the set-up calls matters.
 */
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
using testing::uids;
using testing::useSkill;
using util::Json;
using Uids = std::vector<std::string>;

// Converts to true when the engine refuses, so ASSERT_FALSE around it means that the answer was
// accepted.
MaybeRefusal answer(Engine& e, const std::string& player, Json response) {
  return e.handleEffectResponse(player, response);
}

TEST(ExchangeEffects, NothingToActOnOpensNoEffect) {
  struct Case {
    const char* name;
    std::vector<std::string_view> casterHand;
    std::function<void(EngineBuilder&)> arrange;
  };
  // In two cases p1 is given a card and then taken out of play, so they rest on an exited player's
  // hand not counting; seat 2 stays empty-handed throughout.
  const Case cases[] = {
      {"young lady: others exited or empty-handed",
       {kYoungLady, kAlien, kAlien},
       [](EngineBuilder& b) { b.hand(1, {kAlien}).exited(1); }},
      {"go-home club: empty harmony zone", {kGoHomeClub, kAlien, kAlien}, [](EngineBuilder&) {}},
      {"go-home club: used as the last card",
       {kGoHomeClub},
       [](EngineBuilder& b) {
         // Using the go-home club empties the hand, so the caster has no card to swap although the
         // harmony zone has one.
         b.harmony({kAlien}).hand(1, {kAlien, kAlien});
       }},
      {"class monitor: only one player holds cards",
       {kClassMonitor, kAlien, kAlien},
       [](EngineBuilder& b) { b.hand(1, {kAlien}).exited(1); }},
      {"accomplice: no challenge card anywhere",
       {kAccomplice, kAlien, kAlien},
       [](EngineBuilder& b) { b.hand(1, {kAlien}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(3);
    for (auto t : c.casterHand) b.hand(0, {t});
    c.arrange(b);
    auto e = b.build();
    ASSERT_FALSE(useSkill(*e, c.casterHand.front()));
    EXPECT_FALSE(e->isEffectResolving());
    // A later turn has started (with nobody else able to play, the caster's
    // own again).
    EXPECT_GT(e->turnID, 1);
    EXPECT_EQ(e->turnPhase, TurnPhase::SelectCard);
  }
}

// p0 draws from p1 and may give back the very card drawn: p1 ends with the
// same cards, the drawn one moved to the end.
TEST(YoungLady, DrawsAtRandomThenGivesOneBack) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed=" + std::to_string(seed));
    auto e = EngineBuilder(4, seed)
                 .hand(0, {kYoungLady, kAlien, kAlien})                 // c_001..c_003
                 .hand(1, {kClassMonitor, kGoHomeClub, kHonorStudent})  // c_004..c_006
                 .hand(2, {kAlien})
                 .exited(2)
                 .build();  // seat 3 holds nothing
    ASSERT_FALSE(useSkill(*e, kYoungLady));
    // p1 is the sole target: p2 has left play, seat 3 has no cards and p0 is not offered its own
    // hand.
    EXPECT_EQ(e->effect->choiceData, Json({{"message", "选择一名玩家抽取手牌"},
                                           {"targets", {{{"player_id", "p1"}, {"nickname", "Bea"}}}}}));

    ASSERT_FALSE(answer(*e, "p0", {{"player_id", "p1"}}));
    ASSERT_EQ(e->players[0].hand.size(), 3u);
    // The drawn card joins the end of the hand, so back() finds it. The hand is 3 again: one used,
    // one drawn.
    const Card* drawn = e->players[0].hand.back();
    EXPECT_EQ(e->players[1].hand.size(), 2u);
    EXPECT_EQ(e->effect->step, 1);
    EXPECT_EQ(e->effect->waitingFor, "p0");
    EXPECT_EQ(e->effect->tempData, Json({{"target_id", "p1"}}));
    EXPECT_EQ(e->effect->choiceType, "select_card_from_hand");
    Json cards = Json::array();
    for (const Card* c : e->players[0].hand)
      cards.push_back({{"uid", c->uid}, {"type_id", c->typeID}, {"name", c->name}});
    EXPECT_EQ(
        e->effect->choiceData,
        Json({{"cards", cards}, {"message", "从 Bea 抽到了「" + drawn->name + "」，选择一张手牌反面返还"}}));

    // Built before the card goes back: p1's two remaining cards in their order, then the returned
    // one at the end.
    Uids expected;
    for (const Card* c : e->players[1].hand) expected.push_back(c->uid);
    expected.push_back(drawn->uid);
    ASSERT_FALSE(answer(*e, "p0", {{"card_uid", drawn->uid}}));
    EXPECT_EQ(uids(e->players[1].hand), expected);
    EXPECT_EQ(uids(e->players[0].hand), (Uids{"c_002", "c_003"}));
    EXPECT_FALSE(e->isEffectResolving());
  }
}

TEST(GoHome, SwapsAHandCardWithAHarmonyCard) {
  auto e = EngineBuilder(3)
               .hand(0, {kGoHomeClub, kAlien, kYoungLady})         // c_001..c_003
               .harmony({kHonorStudent, kCulprit, kClassMonitor})  // c_004..c_006
               .build();
  ASSERT_FALSE(useSkill(*e, kGoHomeClub));
  EXPECT_EQ(e->effect->choiceType, "select_card_from_hand");
  EXPECT_EQ(e->effect->choiceData,
            Json({{"message", "选择一张手牌与调和区交换"},
                  {"cards",
                   {{{"uid", "c_002"}, {"type_id", "alien"}, {"name", "外星人"}},
                    {{"uid", "c_003"}, {"type_id", "young_lady"}, {"name", "大小姐"}}}}}));

  ASSERT_FALSE(answer(*e, "p0", {{"card_uid", "c_002"}}));
  EXPECT_EQ(e->effect->tempData, Json({{"hand_card_uid", "c_002"}}));
  EXPECT_EQ(e->effect->choiceType, "select_harmony_card");
  // Unlike the hand cards above, these carry no type or name, so the caster picks without being
  // told what they are. The index is the position in the zone.
  EXPECT_EQ(e->effect->choiceData, Json({{"message", "选择调和区的一张牌"},
                                         {"cards",
                                          {{{"uid", "c_004"}, {"index", 0}},
                                           {{"uid", "c_005"}, {"index", 1}},
                                           {{"uid", "c_006"}, {"index", 2}}}}}));

  ASSERT_FALSE(answer(*e, "p0", {{"card_uid", "c_005"}}));
  // c_005 leaves its place and c_002 joins at the end; the hand likewise closes up, with c_005 as
  // its last card.
  EXPECT_EQ(uids(e->harmonyZone), (Uids{"c_004", "c_006", "c_002"}));
  EXPECT_EQ(uids(e->players[0].hand), (Uids{"c_003", "c_005"}));
  EXPECT_FALSE(e->isEffectResolving());
}

// p0 uses the class monitor; p1 and p2 hold cards, p3 has left play.
std::unique_ptr<Engine> openClassMonitor() {
  auto e = EngineBuilder(4)
               .hand(0, {kClassMonitor, kAlien, kAlien})  // c_001..c_003
               .hand(1, {kYoungLady, kHonorStudent})      // c_004, c_005
               .hand(2, {kGoHomeClub})                    // c_006
               .hand(3, {kCulprit})                       // c_007
               .exited(3)
               .build();
  // Not ASSERT_FALSE, since that macro returns without a value and this function has to return the
  // engine.
  EXPECT_FALSE(useSkill(*e, kClassMonitor));
  return e;
}

// GoogleTest builds a new fixture for each test, so both start from an untouched engine waiting
// for the first player to be chosen.
class ClassMonitor : public ::testing::Test {
 protected:
  void SetUp() override { e_ = openClassMonitor(); }
  std::unique_ptr<Engine> e_;
};

TEST_F(ClassMonitor, TwoChosenPlayersSwapOneCardEach) {
  EXPECT_EQ(e_->effect->choiceData["message"], "选择换牌的第一名玩家（可以是自己）");
  // The caster may be chosen, but p3 is missing although it holds a card, because it has left
  // play.
  EXPECT_EQ(e_->effect->choiceData["targets"], Json({{{"player_id", "p0"}, {"nickname", "Ann"}},
                                                     {{"player_id", "p1"}, {"nickname", "Bea"}},
                                                     {{"player_id", "p2"}, {"nickname", "Cid"}}}));
  ASSERT_FALSE(answer(*e_, "p0", {{"player_id", "p1"}}));
  EXPECT_EQ(
      e_->effect->choiceData,
      Json({{"message", "选择换牌的第二名玩家"},
            {"targets",
             {{{"player_id", "p0"}, {"nickname", "Ann"}}, {{"player_id", "p2"}, {"nickname", "Cid"}}}}}));
  ASSERT_FALSE(answer(*e_, "p0", {{"player_id", "p2"}}));

  // Now the chosen players answer, not the caster.
  EXPECT_EQ(e_->effect->step, 2);
  EXPECT_TRUE(e_->effectNeedsResponseFrom("p1"));
  EXPECT_FALSE(e_->effectNeedsResponseFrom("p0"));
  EXPECT_EQ(e_->effect->choiceData["message"], "Bea：选择一张手牌交给对方");
  EXPECT_EQ(e_->effect->choiceData["cards"].size(), 2u);
  // A refused answer leaves the question open: p1 can still answer it on the next line.
  ASSERT_TRUE(answer(*e_, "p0", {{"card_uid", "c_002"}}));
  ASSERT_FALSE(answer(*e_, "p1", {{"card_uid", "c_004"}}));

  EXPECT_EQ(e_->effect->step, 3);
  EXPECT_EQ(e_->effect->waitingFor, "p2");
  EXPECT_EQ(e_->effect->choiceData["message"], "Cid：选择一张手牌交给对方");
  // Nothing has changed hands before both have chosen.
  EXPECT_EQ(uids(e_->players[1].hand), (Uids{"c_004", "c_005"}));
  ASSERT_FALSE(answer(*e_, "p2", {{"card_uid", "c_006"}}));

  // p1 gives c_004 from c_004, c_005 and gets c_006 at the end; p2 gives its one card and holds
  // c_004.
  EXPECT_EQ(uids(e_->players[1].hand), (Uids{"c_005", "c_006"}));
  EXPECT_EQ(uids(e_->players[2].hand), (Uids{"c_004"}));
  EXPECT_FALSE(e_->isEffectResolving());
}

TEST_F(ClassMonitor, CasterMayBeTheFirstPlayer) {
  ASSERT_FALSE(answer(*e_, "p0", {{"player_id", "p0"}}));
  ASSERT_FALSE(answer(*e_, "p0", {{"player_id", "p2"}}));
  EXPECT_EQ(e_->effect->waitingFor, "p0");
  ASSERT_FALSE(answer(*e_, "p0", {{"card_uid", "c_003"}}));
  ASSERT_FALSE(answer(*e_, "p2", {{"card_uid", "c_006"}}));
  // The caster gives c_003 and gets c_006. Two cards are left, so the turn ends without p0 leaving
  // play.
  EXPECT_EQ(uids(e_->players[0].hand), (Uids{"c_002", "c_006"}));
  EXPECT_EQ(uids(e_->players[2].hand), (Uids{"c_003"}));
  EXPECT_FALSE(e_->players[0].isExited);
}

TEST(ClassMonitorSwap, OpensWithTwoPlayersHoldingCards) {
  // Using the skill leaves p0 with one card and p1 has one, which is the least that allows a swap.
  auto e = EngineBuilder(3).hand(0, {kClassMonitor, kAlien}).hand(1, {kAlien}).build();  // p2 holds nothing
  ASSERT_FALSE(useSkill(*e, kClassMonitor));
  ASSERT_TRUE(e->isEffectResolving());
  EXPECT_EQ(e->effect->choiceData["targets"],
            Json({{{"player_id", "p0"}, {"nickname", "Ann"}}, {{"player_id", "p1"}, {"nickname", "Bea"}}}));
}

TEST(Accomplice, MovesAChallengeCardKeepingWhoPlacedIt) {
  struct Case {
    const char* name;
    std::string receiver;
  };
  // The second receiver has left play, yet a challenge card may still be moved in front of it.
  for (const auto& c : {Case{"to the caster", "p0"}, Case{"to an exited player", "p2"}}) {
    SCOPED_TRACE(c.name);
    auto e = EngineBuilder(3)
                 .hand(0, {kAccomplice, kAlien, kAlien})        // c_001..c_003
                 .challengeZone(1, {kAlien, kClassMonitor}, 2)  // c_004, c_005
                 .challengeZone(2, {kYoungLady}, 0)             // c_006
                 .exited(2)
                 .build();
    ASSERT_FALSE(useSkill(*e, kAccomplice));
    EXPECT_EQ(e->effect->choiceType, "select_challenge_card");
    // owner_id names the player the card lies in front of, not the one who placed it: c_004 and
    // c_005 were placed by p2 but are listed under p1.
    EXPECT_EQ(e->effect->choiceData, Json({{"message", "选择一张质疑区的牌"},
                                           {"cards",
                                            {{{"uid", "c_004"}, {"owner_id", "p1"}},
                                             {{"uid", "c_005"}, {"owner_id", "p1"}},
                                             {{"uid", "c_006"}, {"owner_id", "p2"}}}}}));

    ASSERT_FALSE(answer(*e, "p0", {{"card_uid", "c_005"}, {"owner_id", "p1"}}));
    EXPECT_EQ(e->effect->tempData, Json({{"challenge_uid", "c_005"}, {"challenge_owner", "p1"}}));
    // p1 is not offered, since the card already lies there.
    EXPECT_EQ(
        e->effect->choiceData,
        Json({{"message", "选择转移到哪个玩家面前"},
              {"targets",
               {{{"player_id", "p0"}, {"nickname", "Ann"}}, {{"player_id", "p2"}, {"nickname", "Cid"}}}}}));
    ASSERT_FALSE(answer(*e, "p0", {{"player_id", c.receiver}}));
    EXPECT_EQ(uids(e->players[1].challengeZone), Uids{"c_004"});
    // The moved card is appended, so back() finds it behind c_006 when p2 receives it. Its
    // placedBy stays p2 in both cases, even where p2 is the receiver.
    const Card* moved = e->getPlayer(c.receiver)->challengeZone.back();
    EXPECT_EQ(moved->uid, "c_005");
    EXPECT_EQ(moved->placedBy, "p2");
    EXPECT_EQ(moved->placedByNick, "Cid");
    EXPECT_FALSE(e->isEffectResolving());
  }
}

}  // namespace
}  // namespace quorlane::game
