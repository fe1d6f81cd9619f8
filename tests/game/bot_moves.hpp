#pragma once
// Bots playing a match one move or one answer at a time, for tests that play
// whole matches and check every position on the way.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/bot.hpp"
#include "game/engine.hpp"
#include "support/engine_builder.hpp"
#include "util/json.hpp"

namespace quorlane::game::testing {

// Moves and single answers a whole match may take; far above any real match.
inline constexpr int kMaxMovesAndAnswers = 1000;

// Seat ids and nicknames that need escaping in every way a message can meet
// (quotes, '<' '>' '&', a backslash, control characters, text that is not
// UTF-8, characters beyond ASCII), for checks of the bytes on the wire.
inline const std::vector<std::string> kAwkwardIDs = {"p0", "p<1>", "p\"2\"", "p&3", "p\\4", "p5", "p6"};
inline const std::vector<std::string> kAwkwardNicknames = {
    "a\"<b>&\n", "李雷", "tab\there\x01", "bad\xff utf8", "😀 emoji", "back\\slash", "Ann"};

// The players the open effect waits for, in seat order.
inline std::vector<std::string> askedPlayers(const Engine& e) {
  std::vector<std::string> asked;
  for (const PlayerState& p : e.players) {
    if (e.effectNeedsResponseFrom(p.id)) asked.push_back(p.id);
  }
  return asked;
}

// The bot's answer for `id` to the open effect; "" or what went wrong.
inline std::string botAnswer(Engine& e, const std::string& id) {
  util::Json answer = botAutoEffectResponse(e, id);
  if (answer.is_null()) return "no answer for " + id;
  if (auto err = e.handleEffectResponse(id, answer)) return describe(*err) + " to " + util::encode(answer);
  return "";
}

// The bot's move for the current player; "" or what went wrong.
inline std::string botMove(Engine& e) {
  const PlayerState* p = e.currentPlayer();
  if (p == nullptr) return "no current player";
  std::string id = p->id;
  BotAction move = botAutoPlay(e, id);
  if (move.action.empty()) return id + " has no move in " + std::string(wireName(e.turnPhase));
  if (auto err = e.confirmAction(id, move.action, move.target)) return describe(*err) + " to " + move.action;
  return "";
}

// One step of a bot match: the first player the open effect asks answers,
// or the current player moves; "" or what went wrong.
inline std::string botStep(Engine& e) {
  if (!e.isEffectResolving()) return botMove(e);
  std::vector<std::string> asked = askedPlayers(e);
  if (asked.empty()) return "an open effect asks nobody";
  return botAnswer(e, asked.front());
}

// A match of `seats` bots with the awkward ids and nicknames, not yet dealt.
inline std::unique_ptr<Engine> awkwardBotMatch(int seats, std::uint64_t seed) {
  const std::vector<std::string> ids(kAwkwardIDs.begin(), kAwkwardIDs.begin() + seats);
  const std::vector<std::string> nicks(kAwkwardNicknames.begin(), kAwkwardNicknames.begin() + seats);
  return newEngine(ids, nicks, std::vector<bool>(seats, true), seats, seed);
}

}  // namespace quorlane::game::testing
