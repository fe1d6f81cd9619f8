// An effect answer is taken only when it names what its prompt offered: a
// card of the offered list (or, for a hand prompt, of the asked player's
// hand), an offered player, an offered option. Anything else is refused,
// and the prompt stays open on a match that has not changed.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/bot.hpp"
#include "game/engine.hpp"
#include "game/match_state.hpp"
#include "support/engine_builder.hpp"
#include "util/json.hpp"

namespace quorlane::game {
namespace {

using testing::EngineBuilder;
using testing::matchState;
using testing::uids;
using util::Json;
using Uids = std::vector<std::string>;

// Ann (p0) is to play `card`, and every effect finds something to act on.
// Dan (p3) has left play still holding one card, which no prompt may reach.
std::unique_ptr<Engine> table(std::string_view card) {
  return EngineBuilder(4)
      .hand(0, {card, kAlien, kYoungLady})  // c_001..c_003
      .hand(1, {kCulprit, kClassMonitor})   // c_004, c_005
      .hand(2, {kAlien, kGoHomeClub})       // c_006, c_007
      .hand(3, {kStudentCouncilPresident})  // c_008
      .exited(3)
      .harmony({kHonorStudent, kAccomplice})       // c_009, c_010
      .skillZone(1, {kDisciplineCommitteeMember})  // c_011
      .skillZone(2, {kHealthCommitteeMember})      // c_012
      .challengeZone(1, {kNewspaperClub}, 2)       // c_013
      .build();
}

std::function<std::unique_ptr<Engine>()> used(std::string_view card) {
  return [card] {
    auto e = table(card);
    EXPECT_FALSE(testing::useSkill(*e, card));
    return e;
  };
}

// Ann's armed infected choice opens at her next turn start, offering the
// harmony zone: c_010 and the card Cid has just put there, c_006.
std::unique_ptr<Engine> infectedTurnStart() {
  auto e = EngineBuilder(4)
               .hand(0, {kAlien, kYoungLady})    // c_001, c_002
               .skillZone(0, {kInfectedPerson})  // c_003
               .infectedArmed(0)
               .hand(1, {kCulprit, kClassMonitor})           // c_004, c_005
               .hand(2, {kAlien, kGoHomeClub, kAccomplice})  // c_006..c_008
               .hand(3, {kStudentCouncilPresident})          // c_009
               .exited(3)
               .harmony({kHonorStudent})  // c_010
               .turn(2)
               .build();
  EXPECT_FALSE(testing::play(*e, "p2", "c_006", kActionHarmony));
  return e;
}

// A yes/no question: no card asks one, but it must still be answered with one.
std::unique_ptr<Engine> yesNoQuestion() {
  EffectState question;
  question.cardTypeID = std::string(kStudentCouncilPresident);
  question.casterID = question.waitingFor = "p0";
  question.choiceType = std::string(kYesNo);
  question.choiceData = {{"message", "?"}};
  return EngineBuilder(3).hand(0, {kAlien, kAlien}).hand(1, {kAlien}).effect(std::move(question)).build();
}

struct Answer {
  std::string player;
  Json response;
};

Answer say(std::string player, Json response) { return {std::move(player), std::move(response)}; }

TEST(EffectReferee, AnswersOutsideThePromptAreRefused) {
  const Refusal notFound = Refusal::CardNotFound, invalid = Refusal::InvalidTarget,
                notAwaited = Refusal::NotAwaited;
  const Answer drawFromBea{"p0", {{"player_id", "p1"}}};
  const Answer monitorPicksBeaCid[] = {{"p0", {{"player_id", "p1"}}}, {"p0", {{"player_id", "p2"}}}};
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Engine>()> open;
    std::vector<Answer> before;  // answers that lead to the step under test
    Answer refused;
    Refusal refusal;
  };
  const Case cases[] = {
      // Discipline, step 0: Bea and Cid are offered.
      {"discipline: no such seat",
       used(kDisciplineCommitteeMember),
       {},
       say("p0", {{"player_id", "ghost"}}),
       invalid},
      {"discipline: the exited seat",
       used(kDisciplineCommitteeMember),
       {},
       say("p0", {{"player_id", "p3"}}),
       invalid},
      {"discipline: the caster",
       used(kDisciplineCommitteeMember),
       {},
       say("p0", {{"player_id", "p0"}}),
       invalid},
      {"discipline: id not a string",
       used(kDisciplineCommitteeMember),
       {},
       say("p0", {{"player_id", 1}}),
       invalid},
      {"discipline: answer not an object",
       used(kDisciplineCommitteeMember),
       {},
       say("p0", Json::array({"p1"})),
       invalid},
      // Health: only Bea's discipline card c_011 is offered.
      {"health: no such card",
       used(kHealthCommitteeMember),
       {},
       say("p0", {{"card_uid", "c_999"}}),
       notFound},
      {"health: a health card",
       used(kHealthCommitteeMember),
       {},
       say("p0", {{"card_uid", "c_012"}}),
       notFound},
      {"health: a hand card", used(kHealthCommitteeMember), {}, say("p0", {{"card_uid", "c_002"}}), notFound},
      {"health: uid a number", used(kHealthCommitteeMember), {}, say("p0", {{"card_uid", 11}}), notFound},
      // Infected: the harmony zone is offered.
      {"infected: no such card", infectedTurnStart, {}, say("p0", {{"card_uid", "c_999"}}), notFound},
      {"infected: a hand card", infectedTurnStart, {}, say("p0", {{"card_uid", "c_001"}}), notFound},
      {"infected: its own skill card", infectedTurnStart, {}, say("p0", {{"card_uid", "c_003"}}), notFound},
      {"infected: nothing named", infectedTurnStart, {}, say("p0", Json::object()), notFound},
      // Young lady, step 0: Bea and Cid are offered; step 1: Ann's hand.
      {"young lady: the exited seat", used(kYoungLady), {}, say("p0", {{"player_id", "p3"}}), invalid},
      {"young lady: the caster", used(kYoungLady), {}, say("p0", {{"player_id", "p0"}}), invalid},
      {"young lady: no such seat", used(kYoungLady), {}, say("p0", {{"player_id", "ghost"}}), invalid},
      {"young lady: nobody named", used(kYoungLady), {}, say("p0", Json::object()), invalid},
      {"young lady: give back no such card",
       used(kYoungLady),
       {drawFromBea},
       say("p0", {{"card_uid", "c_999"}}),
       notFound},
      {"young lady: give back Cid's card",
       used(kYoungLady),
       {drawFromBea},
       say("p0", {{"card_uid", "c_006"}}),
       notFound},
      {"young lady: give back a harmony card",
       used(kYoungLady),
       {drawFromBea},
       say("p0", {{"card_uid", "c_009"}}),
       notFound},
      // Go-home club, step 0: Ann's hand; step 1: the harmony zone.
      {"go-home: no such hand card", used(kGoHomeClub), {}, say("p0", {{"card_uid", "c_999"}}), notFound},
      {"go-home: a harmony card as the hand card",
       used(kGoHomeClub),
       {},
       say("p0", {{"card_uid", "c_009"}}),
       notFound},
      {"go-home: Bea's card as the hand card",
       used(kGoHomeClub),
       {},
       say("p0", {{"card_uid", "c_004"}}),
       notFound},
      {"go-home: the card just used", used(kGoHomeClub), {}, say("p0", {{"card_uid", "c_001"}}), notFound},
      {"go-home: no such harmony card",
       used(kGoHomeClub),
       {say("p0", {{"card_uid", "c_002"}})},
       say("p0", {{"card_uid", "c_999"}}),
       notFound},
      {"go-home: a hand card as the harmony card",
       used(kGoHomeClub),
       {say("p0", {{"card_uid", "c_002"}})},
       say("p0", {{"card_uid", "c_003"}}),
       notFound},
      // Class monitor, steps 0 and 1: players who hold cards (not the first
      // one again); steps 2 and 3: the asked player's own hand.
      {"class monitor: the exited seat first",
       used(kClassMonitor),
       {},
       say("p0", {{"player_id", "p3"}}),
       invalid},
      {"class monitor: no such seat first",
       used(kClassMonitor),
       {},
       say("p0", {{"player_id", "ghost"}}),
       invalid},
      {"class monitor: the first player again",
       used(kClassMonitor),
       {monitorPicksBeaCid[0]},
       say("p0", {{"player_id", "p1"}}),
       invalid},
      {"class monitor: the exited seat second",
       used(kClassMonitor),
       {monitorPicksBeaCid[0]},
       say("p0", {{"player_id", "p3"}}),
       invalid},
      {"class monitor: first gives the second's card",
       used(kClassMonitor),
       {monitorPicksBeaCid[0], monitorPicksBeaCid[1]},
       say("p1", {{"card_uid", "c_006"}}),
       notFound},
      {"class monitor: first gives no such card",
       used(kClassMonitor),
       {monitorPicksBeaCid[0], monitorPicksBeaCid[1]},
       say("p1", {{"card_uid", "c_999"}}),
       notFound},
      {"class monitor: second gives the first's card",
       used(kClassMonitor),
       {monitorPicksBeaCid[0], monitorPicksBeaCid[1], say("p1", {{"card_uid", "c_005"}})},
       say("p2", {{"card_uid", "c_004"}}),
       notFound},
      {"class monitor: second's uid a number",
       used(kClassMonitor),
       {monitorPicksBeaCid[0], monitorPicksBeaCid[1], say("p1", {{"card_uid", "c_005"}})},
       say("p2", {{"card_uid", 6}}),
       notFound},
      // Accomplice, step 0: c_013 in Bea's zone; step 1: everyone but Bea.
      {"accomplice: no such card",
       used(kAccomplice),
       {},
       say("p0", {{"card_uid", "c_999"}, {"owner_id", "p1"}}),
       notFound},
      {"accomplice: a hand card",
       used(kAccomplice),
       {},
       say("p0", {{"card_uid", "c_002"}, {"owner_id", "p0"}}),
       notFound},
      {"accomplice: the card under the wrong owner",
       used(kAccomplice),
       {},
       say("p0", {{"card_uid", "c_013"}, {"owner_id", "p2"}}),
       invalid},
      {"accomplice: the card without its owner",
       used(kAccomplice),
       {},
       say("p0", {{"card_uid", "c_013"}}),
       invalid},
      {"accomplice: back to its owner",
       used(kAccomplice),
       {say("p0", {{"card_uid", "c_013"}, {"owner_id", "p1"}})},
       say("p0", {{"player_id", "p1"}}),
       invalid},
      {"accomplice: to no such seat",
       used(kAccomplice),
       {say("p0", {{"card_uid", "c_013"}, {"owner_id", "p1"}})},
       say("p0", {{"player_id", "ghost"}}),
       invalid},
      // Newspaper: Ann, Bea and Cid each pass a card of their own hand.
      {"newspaper: another player's card",
       used(kNewspaperClub),
       {},
       say("p1", {{"card_uid", "c_006"}}),
       notFound},
      {"newspaper: no such card",
       used(kNewspaperClub),
       {say("p0", {{"card_uid", "c_002"}})},
       say("p1", {{"card_uid", "c_999"}}),
       notFound},
      {"newspaper: uid a number", used(kNewspaperClub), {}, say("p1", {{"card_uid", 4}}), notFound},
      {"newspaper: the exited seat",
       used(kNewspaperClub),
       {},
       say("p3", {{"card_uid", "c_008"}}),
       notAwaited},
      {"newspaper: no such seat",
       used(kNewspaperClub),
       {},
       say("ghost", {{"card_uid", "c_004"}}),
       notAwaited},
      // Honor student: the culprit's holder (Bea) may show long or short;
      // the alien's holder (Cid) may also decline.
      {"honor: the culprit declines", used(kHonorStudent), {}, say("p1", {{"value", "none"}}), invalid},
      {"honor: the culprit sends nothing", used(kHonorStudent), {}, say("p1", Json::object()), invalid},
      {"honor: the alien's unknown option",
       used(kHonorStudent),
       {say("p1", {{"value", "long"}})},
       say("p2", {{"value", "medium"}}),
       invalid},
      {"honor: the alien's value a number",
       used(kHonorStudent),
       {say("p1", {{"value", "long"}})},
       say("p2", {{"value", 1}}),
       invalid},
      // Yes or no, and nothing else.
      {"yes/no: a string", yesNoQuestion, {}, say("p0", {{"yes", "true"}}), invalid},
      {"yes/no: nothing", yesNoQuestion, {}, say("p0", Json::object()), invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = c.open();
    for (const auto& [player, response] : c.before) {
      ASSERT_FALSE(e->handleEffectResponse(player, response)) << player << " " << response.dump();
    }
    ASSERT_TRUE(e->isEffectResolving());
    const Json before = matchState(*e);
    const util::Rng rng = e->rng;

    auto err = e->handleEffectResponse(c.refused.player, c.refused.response);
    if (!err) {
      ADD_FAILURE() << "taken";
      continue;
    }
    EXPECT_EQ(err->code, c.refusal);
    EXPECT_EQ(matchState(*e), before);
    EXPECT_TRUE(e->rng == rng) << "a refused answer drew from the match's generator";

    // The same prompt is still open and takes what it offers.
    std::string asked;
    for (const auto& p : e->players) {
      if (asked.empty() && e->effectNeedsResponseFrom(p.id)) asked = p.id;
    }
    ASSERT_FALSE(asked.empty());
    Json offered = botAutoEffectResponse(*e, asked);
    auto again = e->handleEffectResponse(asked, offered);
    EXPECT_FALSE(again) << testing::describe(*again) << " to " << offered.dump();
  }
}

// Naming a card that is not in hand must not let the go-home club take a
// harmony card and give nothing back: the zone keeps its size.
TEST(EffectReferee, GoHomeHandCardMustBeInHand) {
  auto e = table(kGoHomeClub);
  ASSERT_FALSE(testing::useSkill(*e, kGoHomeClub));
  for (const char* bogus : {"c_999", "c_009"}) {
    auto err = e->handleEffectResponse("p0", {{"card_uid", bogus}});
    ASSERT_TRUE(err) << bogus;
    EXPECT_EQ(err->code, Refusal::CardNotFound);
    EXPECT_EQ(e->effect->step, 0);
    EXPECT_EQ(e->effect->choiceType, "select_card_from_hand");
  }
  ASSERT_FALSE(e->handleEffectResponse("p0", {{"card_uid", "c_002"}}));
  ASSERT_FALSE(e->handleEffectResponse("p0", {{"card_uid", "c_009"}}));
  EXPECT_EQ(uids(e->harmonyZone), (Uids{"c_010", "c_002"}));
  EXPECT_EQ(uids(e->players[0].hand), (Uids{"c_003", "c_009"}));
}

// A player who has left play holding only their last card is offered to
// neither the young lady nor the discipline committee member: naming them
// anyway neither draws that card nor shows it.
TEST(EffectReferee, ExitedPlayerCannotBeDrawnFromOrLookedAt) {
  for (std::string_view card : {kYoungLady, kDisciplineCommitteeMember}) {
    SCOPED_TRACE(std::string(card));
    auto e = table(card);
    ASSERT_FALSE(testing::useSkill(*e, card));
    auto err = e->handleEffectResponse("p0", {{"player_id", "p3"}});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, Refusal::InvalidTarget);
    EXPECT_EQ(uids(e->players[3].hand), Uids{"c_008"});
    EXPECT_EQ(uids(e->players[0].hand), (Uids{"c_002", "c_003"}));
    EXPECT_EQ(e->effect->choiceType, "select_player");
    EXPECT_FALSE(e->effect->choiceData.contains("cards"));
  }
}

}  // namespace
}  // namespace quorlane::game
