/*
 * Plays the bot's two decisions, the move of a turn and the answer to an open effect, against
 * engines set up card by card. botAutoPlay selects a card in the engine and returns the action and
 * target that confirmAction then takes, while botAutoEffectResponse returns a Json answer for
 * handleEffectResponse. Since both draw at random, most tests repeat a position over many seeds
 * and check the set of results, their frequency, or that the engine refuses none. richPosition and
 * answerUntilClosed carry whole effects through to their end.
 */
#include "game/bot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/engine_builder.hpp"

namespace quorlane::game {
namespace {

using testing::EngineBuilder;
using util::Json;

// With 400 rolls the tolerance of 0.08 below is 32 either way, more than three standard deviations
// for shares of 0.3, 0.4 and 0.7, while a share shifted by a tenth, 40 rolls, would usually fall
// outside.
constexpr int kSeeds = 400;

TEST(BotAutoPlayTest, OffersNoMoveWhenNoneIsPossible) {
  // The last case captures this by reference, so it has to outlive the table. It waits for p0
  // itself: even the player being asked gets no move while an effect is open.
  EffectState open;
  open.cardTypeID = std::string(kLibraryCommitteeMember);
  open.casterID = open.waitingFor = "p0";
  open.choiceType = std::string(kViewCards);
  struct Case {
    const char* name;
    std::function<void(EngineBuilder&)> setUp;
    std::string player;
  };
  const Case cases[] = {
      {"only the culprit", [](EngineBuilder& b) { b.hand(0, {kCulprit}); }, "p0"},
      {"empty hand", [](EngineBuilder&) {}, "p0"},
      {"left play",
       [](EngineBuilder& b) {
         // This hand gives p0 a move in the tests below, so having left play is what rules it out
         // here. The two cases after this one keep the same hand for the same comparison.
         b.hand(0, {kYoungLady, kAlien}).exited(0);
       },
       "p0"},
      {"no such seat",
       [](EngineBuilder& b) {
         b.hand(0, {kYoungLady, kAlien});
       },
       "nobody"},
      {"effect open",
       [&](EngineBuilder& b) {
         b.hand(0, {kYoungLady, kAlien}).effect(open);
       },
       "p0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(3);
    c.setUp(b);
    auto e = b.build();
    // A human's half-made selection stays as it was.
    Card* before = e->players[0].hand.empty() ? nullptr : e->players[0].hand.back();
    // An empty hand makes this null, and the last check then demands that the bot selected
    // nothing; otherwise the old selection must survive the call.
    e->selectedCard = before;
    BotAction move = botAutoPlay(*e, c.player);
    EXPECT_EQ(move.action, "");
    EXPECT_EQ(move.target, "");
    EXPECT_EQ(e->selectedCard, before);
  }
}

// Bea (p1) holds the culprit and one other card, Cid (p2) has left play.
// Whatever the draw, the move is one the engine accepts.
TEST(BotAutoPlayTest, MovesAreAlwaysAcceptedAndFollowTheOdds) {
  std::map<std::string, int> actions;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    auto e = EngineBuilder(4, seed)
                 .hand(1, {kCulprit, kStudentCouncilPresident})
                 .hand(0, {kYoungLady})
                 .exited(2)
                 .turn(1)
                 .build();
    BotAction move = botAutoPlay(*e, "p1");
    // Fatal, because the next line reads through the pointer. The culprit is in the hand but must
    // not be picked, which leaves one possible card for all seeds.
    ASSERT_NE(e->selectedCard, nullptr);
    EXPECT_EQ(e->selectedCard->typeID, kStudentCouncilPresident);
    EXPECT_EQ(e->selectedBy, "p1");
    if (move.action == kActionChallenge) {
      // p1 is the one moving and p2 is out. p3 holds no cards yet is still an accepted target.
      EXPECT_TRUE(move.target == "p0" || move.target == "p3") << move.target;
    } else {
      EXPECT_EQ(move.target, "");
    }
    auto refused = e->confirmAction("p1", move.action, move.target);
    ASSERT_FALSE(refused) << move.action << ": " << testing::describe(*refused);
    EXPECT_EQ(e->players[1].hand.size(), 1u);
    ++actions[move.action];
  }
  // Counted before the lookups below, since operator[] adds an entry of zero for a name that is
  // not there.
  EXPECT_EQ(actions.size(), 3u);
  EXPECT_NEAR(actions["harmony"], kSeeds * 0.4, kSeeds * 0.08);
  EXPECT_NEAR(actions["skill"], kSeeds * 0.3, kSeeds * 0.08);
  EXPECT_NEAR(actions["challenge"], kSeeds * 0.3, kSeeds * 0.08);
}

TEST(BotAutoPlayTest, WithNobodyToChallengeTheChallengeRollBecomesHarmony) {
  int harmony = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    auto e = EngineBuilder(3, seed).hand(0, {kYoungLady, kAlien}).exited(1).exited(2).build();
    BotAction move = botAutoPlay(*e, "p0");
    EXPECT_NE(move.action, kActionChallenge);
    harmony += move.action == kActionHarmony;
  }
  // The 0.4 for harmony and the 0.3 for a challenge add up to 0.7, so 280 of 400 rolls are
  // expected, give or take 32.
  EXPECT_NEAR(harmony, kSeeds * 0.7, kSeeds * 0.08);
}

TEST(BotAutoPlayTest, SameSeedSameMoves) {
  auto moves = [](std::uint64_t seed) {
    std::vector<std::string> out;
    auto e = EngineBuilder(4, seed).hand(0, {kYoungLady, kAlien, kClassMonitor, kHonorStudent}).build();
    // No move is confirmed, so all twenty calls see the same hand, and differences between them
    // come from the engine's random numbers.
    for (int i = 0; i < 20; ++i) {
      BotAction m = botAutoPlay(*e, "p0");
      out.push_back(e->selectedCard->uid + m.action + m.target);
    }
    return out;
  };
  EXPECT_EQ(moves(7), moves(7));
  EXPECT_NE(moves(7), moves(8));
}

// An open effect with the given choice for Ann (p0), who holds `hand`.
std::unique_ptr<Engine> asking(std::string_view choiceType, Json choiceData, std::uint64_t seed,
                               const std::vector<std::string_view>& hand) {
  EffectState ask;
  ask.cardTypeID = "some_card";
  ask.casterID = ask.waitingFor = "p0";
  ask.choiceType = std::string(choiceType);
  ask.choiceData = std::move(choiceData);
  EngineBuilder b(3, seed);
  for (std::string_view type : hand) b.hand(0, {type});
  return b.effect(ask).build();
}

TEST(BotAutoEffectResponseTest, NullWithoutAnEffectOrASeat) {
  auto idle = EngineBuilder(3).hand(0, {kYoungLady}).build();
  // Null means there is nobody or nothing to answer for. It differs from the empty object, which
  // the table below expects when a choice is open but offers nothing usable.
  EXPECT_TRUE(botAutoEffectResponse(*idle, "p0").is_null());
  auto open = asking(kViewCards, Json::object(), 1, {kYoungLady});
  EXPECT_TRUE(botAutoEffectResponse(*open, "nobody").is_null());
}

// Every answer is drawn from what the choice offers; where several answers
// are possible, all of them turn up over the seeds.
TEST(BotAutoEffectResponseTest, AnswersComeFromTheOfferedChoice) {
  const Json players = Json::array(
      {Json{{"player_id", "p1"}, {"nickname", "Bea"}}, Json{{"player_id", "p2"}, {"nickname", "Cid"}}});
  const Json cards =
      Json::array({Json{{"uid", "c_101"}, {"owner_id", "p1"}}, Json{{"uid", "c_102"}, {"owner_id", "p2"}}});
  const Json options = Json::array(
      {Json{{"value", "long"}, {"label", "吐长舌头"}}, Json{{"value", "none"}, {"label", "不吐舌头"}}});
  // `allowed` is the complete list of answers, not a sample: the loop below fails on an answer
  // outside it and also, by comparing sizes, on one that did not turn up.
  struct Case {
    const char* name;
    std::string_view choice;
    Json data;
    std::vector<std::string_view> hand;  // Ann's hand: c_001, c_002, ...
    std::vector<Json> allowed;
  };
  const Case cases[] = {
      {"view", kViewCards, {{"message", "m"}}, {kYoungLady}, {{{"ok", true}}}},
      {"yes or no", kYesNo, Json::object(), {kYoungLady}, {{{"yes", true}}, {{"yes", false}}}},
      {"option", kSelectOption, {{"options", options}}, {}, {{{"value", "long"}}, {{"value", "none"}}}},
      {"option not a map", kSelectOption, {{"options", Json::array({"long"})}}, {}, {Json::object()}},
      {"player", kSelectPlayer, {{"targets", players}}, {}, {{{"player_id", "p1"}}, {{"player_id", "p2"}}}},
      {"no players", kSelectPlayer, {{"targets", Json::array()}}, {}, {Json::object()}},
      {"players null", kSelectPlayer, {{"targets", nullptr}}, {}, {Json::object()}},
      {"skill card",
       kSelectSkillCard,
       {{"cards", cards}},
       {},
       {{{"card_uid", "c_101"}}, {{"card_uid", "c_102"}}}},
      {"harmony card",
       kSelectHarmonyCard,
       {{"cards", cards}},
       {},
       {{{"card_uid", "c_101"}}, {{"card_uid", "c_102"}}}},
      {"no harmony card", kSelectHarmonyCard, {{"message", "m"}}, {}, {Json::object()}},
      {"challenge card",
       kSelectChallengeCard,
       {{"cards", cards}},
       {},
       {{{"card_uid", "c_101"}, {"owner_id", "p1"}}, {{"card_uid", "c_102"}, {"owner_id", "p2"}}}},
      // The offered list is not consulted for the bot's own hand.
      {"hand skips the culprit",
       kSelectCardFromHand,
       {{"cards", cards}},
       {kCulprit, kAlien, kYoungLady},
       {{{"card_uid", "c_002"}}, {{"card_uid", "c_003"}}}},
      {"hand of the culprit alone",
       kSelectCardFromHand,
       Json::object(),
       {kCulprit},
       {{{"card_uid", "c_001"}}}},
      {"empty hand", kSelectCardFromHand, Json::object(), {}, {Json::object()}},
      {"all select", kAllSelectCard, {{"message", "m"}}, {kAlien, kCulprit}, {{{"card_uid", "c_001"}}}},
      {"unknown choice", "draw_a_picture", {{"targets", players}}, {kAlien}, {Json::object()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> seen;
    for (int seed = 1; seed <= 60; ++seed) {
      auto e = asking(c.choice, c.data, seed, c.hand);
      Json answer = botAutoEffectResponse(*e, "p0");
      ASSERT_NE(std::find(c.allowed.begin(), c.allowed.end(), answer), c.allowed.end()) << answer.dump();
      seen.insert(answer.dump());
    }
    EXPECT_EQ(seen.size(), c.allowed.size());
  }
}

// Ann (p0, to move) uses a card as a skill in a position where every effect
// has something to act on; bots then answer for whoever is asked until the
// effect is over. No answer may be refused.
std::unique_ptr<Engine> richPosition(std::uint64_t seed, std::string_view skill) {
  // The skill card comes first in the hand of p0. The last argument of challengeZone is the seat
  // that placed the cards, and the harmony zone has two cards so that effects drawing on it find a
  // choice.
  return EngineBuilder(4, seed)
      .hand(0, {skill, kClassMonitor, kYoungLady, kCulprit})
      .hand(1, {kCulprit, kLibraryCommitteeMember, kHonorStudent})
      .hand(2, {kAlien, kGoHomeClub, kNewspaperClub})
      .hand(3, {kAccomplice, kHealthCommitteeMember, kStudentCouncilPresident})
      .skillZone(1, {kLibraryCommitteeMember})
      .skillZone(2, {kDisciplineCommitteeMember, kHealthCommitteeMember})
      .challengeZone(1, {kHonorStudent}, 0)
      .challengeZone(3, {kYoungLady, kAlien}, 2)
      .harmony({kClassMonitor, kYoungLady})
      .turn(0)
      .build();
}

// Answers every player the open effect waits for; returns the number of
// answers, or -1 once an answer was refused.
int answerUntilClosed(Engine& e, std::string& refusal) {
  int answers = 0;
  // The limit ends an effect that keeps asking. It is tested between rounds of the seats, so a
  // round begun at 49 answers can still run to its end.
  while (e.isEffectResolving() && answers < 50) {
    std::vector<std::string> seats;
    for (const PlayerState& p : e.players) seats.push_back(p.id);
    for (const std::string& id : seats) {
      // Checked again for each seat, because the answer just given may have closed the effect or
      // passed the question to another player. Seats that have already answered a question put to
      // everyone are skipped the same way.
      if (!e.isEffectResolving() || !e.effectNeedsResponseFrom(id)) continue;
      Json answer = botAutoEffectResponse(e, id);
      if (auto err = e.handleEffectResponse(id, answer)) {
        refusal = testing::describe(*err) + " to " + answer.dump();
        // A negative count fails both callers, which expect at least one answer or exactly one,
        // and they print the refusal.
        return -1;
      }
      ++answers;
    }
  }
  return answers;
}

TEST(BotAutoEffectResponseTest, BotsAnswerEveryEffectWithoutRefusal) {
  const std::string_view effects[] = {kDisciplineCommitteeMember,
                                      kLibraryCommitteeMember,
                                      kHealthCommitteeMember,
                                      kYoungLady,
                                      kGoHomeClub,
                                      kClassMonitor,
                                      kAccomplice,
                                      kNewspaperClub,
                                      kHonorStudent};
  for (std::string_view card : effects) {
    SCOPED_TRACE(std::string(card));
    for (int seed = 1; seed <= 40; ++seed) {
      auto e = richPosition(seed, card);
      auto refused = testing::useSkill(*e, card);
      ASSERT_FALSE(refused) << testing::describe(*refused);
      // An effect that found nothing to act on would close at once and leave the bots untested, so
      // it has to be open here.
      ASSERT_TRUE(e->isEffectResolving());
      std::string refusal;
      int answers = answerUntilClosed(*e, refusal);
      ASSERT_GT(answers, 0) << refusal;
      // Catches the answer limit: a loop that stopped at 50 returns a positive count but leaves
      // the effect open.
      EXPECT_FALSE(e->isEffectResolving()) << "still open after " << answers << " answers";
      EXPECT_EQ(e->currentTurn, 1) << "the caster's turn ends with the effect";
      EXPECT_EQ(testing::cardPlacementFault(*e), "");
    }
  }
}

TEST(BotAutoEffectResponseTest, BotsAnswerTheInfectedChoiceAtTurnStart) {
  for (int seed = 1; seed <= 40; ++seed) {
    auto e = EngineBuilder(3, seed)
                 .hand(0, {kYoungLady, kAlien})
                 .skillZone(0, {kInfectedPerson})
                 .harmony({kClassMonitor, kGoHomeClub})
                 .infectedArmed(0)
                 .build();
    ASSERT_TRUE(e->checkInfectedEffect());
    std::string refusal;
    ASSERT_EQ(answerUntilClosed(*e, refusal), 1) << refusal;
    // One card moves from the harmony zone to the hand: 2 becomes 3 and 2 becomes 1.
    EXPECT_EQ(e->players[0].hand.size(), 3u);
    EXPECT_EQ(e->harmonyZone.size(), 1u);
  }
}

}  // namespace
}  // namespace quorlane::game
