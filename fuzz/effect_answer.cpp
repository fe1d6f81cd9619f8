// Answers into an open card effect: every card that asks something, and so
// every choice type, from a position where its effect has just opened. The
// fuzzer then sends answers of any shape from any seat, lets the bot logic
// answer, renames seats as a rejoin does, and tries moves in the middle of
// the effect. After every step the match must hold together (see
// engine_check.hpp); a refused command must change nothing; a bot's answer
// is never refused; and at the end the bot logic must be able to play the
// match out to its settlement.
//
// Input: one byte choosing the card and the table (3 or 4 seats, the last
// seat in play or not), then commands. A command is one byte: its low two
// bits are the kind, the rest picks the seat. Kinds 0 (an answer, a JSON
// text) and 3 (a move, "card_uid action target") take the rest of their
// line; 1 is the bot logic's answer, 2 renames the seat.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine_check.hpp"
#include "game/bot.hpp"
#include "game/settlement.hpp"

namespace {

using namespace quorlane;
using namespace quorlane::game;
using testing::EngineBuilder;
using util::Json;

enum class Opening { Skill, TurnStart, Installed };

struct Scenario {
  std::string_view card;
  Opening opening;
};

constexpr Scenario kScenarios[] = {
    {kDisciplineCommitteeMember, Opening::Skill},
    {kLibraryCommitteeMember, Opening::Skill},
    {kHealthCommitteeMember, Opening::Skill},
    {kYoungLady, Opening::Skill},
    {kGoHomeClub, Opening::Skill},
    {kClassMonitor, Opening::Skill},
    {kAccomplice, Opening::Skill},
    {kNewspaperClub, Opening::Skill},
    {kHonorStudent, Opening::Skill},
    // Its choice opens at the start of its user's next turn.
    {kInfectedPerson, Opening::TurnStart},
    // A yes/no question, which no card asks but the bots can answer.
    {kStudentCouncilPresident, Opening::Installed},
};
constexpr std::size_t kScenarioCount = std::size(kScenarios);
constexpr int kMaxCommands = 48;
constexpr int kMaxSettleSteps = 1000;

// Seat 0 is to play; every card that asks something finds something to ask
// about: hands on every seat, two harmony cards, used skills and challenges.
std::unique_ptr<Engine> position(std::uint8_t selector) {
  const Scenario& s = kScenarios[selector % kScenarioCount];
  const unsigned variant = selector / kScenarioCount;
  const int seats = variant % 2 == 0 ? 4 : 3;
  const int last = seats - 1;
  const bool lastExited = (variant / 2) % 2 == 1;

  EngineBuilder b(seats, selector);
  if (s.opening == Opening::Skill) {
    b.hand(0, {s.card, kGoHomeClub, kLibraryCommitteeMember});
  } else {
    b.hand(0, {kGoHomeClub, kLibraryCommitteeMember, kStudentCouncilPresident});
  }
  b.hand(1, {kCulprit, kClassMonitor, kYoungLady});
  if (seats == 4) b.hand(2, {kAccomplice, kHonorStudent, kNewspaperClub});
  if (lastExited) {
    b.hand(last, {kAlien}).exited(last);
  } else if (seats == 4) {
    b.hand(3, {kAlien, kStudentCouncilPresident, kDisciplineCommitteeMember});
  } else {
    b.hand(2, {kAccomplice, kHonorStudent, kAlien});
  }
  b.harmony({kHonorStudent, kInfectedPerson});
  b.skillZone(1, {kHealthCommitteeMember}).skillZone(2, {kDisciplineCommitteeMember});
  b.challengeZone(2, {kGoHomeClub}, 1).challengeZone(1, {kClassMonitor}, 0);

  switch (s.opening) {
    case Opening::Skill: {
      b.turn(0);
      auto e = b.build();
      FUZZ_CHECK(!testing::useSkill(*e, s.card) && e->isEffectResolving(),
                 "the effect of " + std::string(s.card) + " did not open");
      return e;
    }
    case Opening::TurnStart: {
      // The seat before seat 0 ends its turn; seat 0's armed choice opens.
      const int before = lastExited ? last - 1 : last;
      b.skillZone(0, {kInfectedPerson}).infectedArmed(0).turn(before);
      auto e = b.build();
      const PlayerState& p = e->players[static_cast<std::size_t>(before)];
      FUZZ_CHECK(!testing::play(*e, p.id, p.hand[1]->uid, kActionHarmony) && e->isEffectResolving(),
                 "the infected person's choice did not open");
      return e;
    }
    case Opening::Installed:
      break;
  }
  EffectState question;
  question.cardTypeID = std::string(s.card);
  question.casterID = question.waitingFor = testing::seatID(0);
  question.choiceType = std::string(kYesNo);
  question.choiceData = {{"message", "?"}};
  return b.turn(0).effect(std::move(question)).build();
}

std::string takeLine(std::string_view& rest) {
  std::size_t eol = rest.find('\n');
  std::string line(rest.substr(0, eol));
  rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  return line;
}

std::vector<std::string> words(const std::string& line, std::size_t count) {
  std::vector<std::string> out(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at <= line.size(); ++i) {
    std::size_t space = line.find(' ', at);
    out[i] = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
    at = space == std::string::npos ? line.size() + 1 : space + 1;
  }
  return out;
}

void answer(Engine& e, const std::string& playerID, const std::string& text) {
  const bool open = e.isEffectResolving();
  const bool anyone = open && e.effect->choiceType == kAllSelectCard;
  const bool awaited = open && (anyone || e.effect->waitingFor == playerID);
  // The hub hands the engine objects only.
  Json response = util::decode(text);
  if (!response.is_object()) response = Json::object();
  const Json before = fuzz::matchState(e);
  auto err = e.handleEffectResponse(playerID, response);
  if (!open) FUZZ_CHECK(err && err->code == Refusal::NoActiveEffect, "an answer with no effect open");
  if (!awaited) FUZZ_CHECK(err.has_value(), "an answer from " + playerID + ", who was not asked, was taken");
  if (err)
    FUZZ_CHECK(fuzz::matchState(e) == before,
               "the refused answer (" + testing::describe(*err) + ") changed the match");
}

// The bot logic answers for the first seat the effect waits for.
bool botAnswers(Engine& e) {
  for (const auto& p : e.players) {
    if (!e.effectNeedsResponseFrom(p.id)) continue;
    const std::string id = p.id;
    Json response = botAutoEffectResponse(e, id);
    FUZZ_CHECK(response.is_object(), "no bot answer for " + id);
    auto err = e.handleEffectResponse(id, response);
    FUZZ_CHECK(!err, "the bot answer " + util::encode(response) + " was refused: " + testing::describe(*err));
    return true;
  }
  return false;
}

void move(Engine& e, const std::string& playerID, const std::string& line) {
  const bool open = e.isEffectResolving();
  auto w = words(line, 3);
  const Json before = fuzz::matchState(e);
  auto selectErr = e.selectCard(playerID, w[0]);
  if (selectErr) FUZZ_CHECK(fuzz::matchState(e) == before, "a refused selection changed the match");
  const Json beforeConfirm = fuzz::matchState(e);
  auto confirmErr = e.confirmAction(playerID, w[1], w[2]);
  if (confirmErr) FUZZ_CHECK(fuzz::matchState(e) == beforeConfirm, "a refused action changed the match");
  if (open) {
    FUZZ_CHECK(selectErr && confirmErr, "a move was taken in the middle of an effect");
  }
}

// Every seat played by the bot logic until the match is settled; the views
// are checked at the end only, which keeps the runs fast.
void playOut(Engine& e) {
  for (int step = 0; step < kMaxSettleSteps; ++step) {
    if (e.isEffectResolving()) {
      FUZZ_CHECK(botAnswers(e), "an open effect that nobody can answer");
    } else if (e.phase == Phase::AllExited) {
      fuzz::checkMatch(e);
      const std::string settled = settlementMessage(runSettlement(e));
      FUZZ_CHECK(util::decode(settled).is_object(), "the settlement message is not JSON: " + settled);
      return;
    } else {
      const PlayerState* cur = e.currentPlayer();
      FUZZ_CHECK(cur != nullptr, "a match in play without a current player");
      const std::string id = cur->id;
      BotAction action = botAutoPlay(e, id);
      FUZZ_CHECK(!action.action.empty(), "the bot logic found no move for " + id);
      auto err = e.confirmAction(id, action.action, action.target);
      FUZZ_CHECK(!err, "the bot's move was refused: " + testing::describe(*err));
    }
    fuzz::checkMatch(e, /*views=*/false);
  }
  FUZZ_CHECK(false, "the match did not end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto engine = position(data[0]);
  Engine& e = *engine;
  fuzz::checkMatch(e);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (int n = 0; n < kMaxCommands && !rest.empty(); ++n) {
    const auto command = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    const std::string id = e.players[(command / 4u) % e.players.size()].id;
    switch (command % 4) {
      case 0:
        answer(e, id, takeLine(rest));
        break;
      case 1:
        botAnswers(e);
        break;
      case 2:
        e.updatePlayerID(id, id + "r");
        break;
      default:
        move(e, id, takeLine(rest));
        break;
    }
    fuzz::checkMatch(e);
  }
  playOut(e);
  return 0;
}
