#pragma once
// The bots' decisions: uniform draws from the allowed options with the
// match's generator. The caller decides when to ask and feeds the result
// into confirmAction / handleEffectResponse.

#include <string>

#include "game/engine.hpp"
#include "util/json.hpp"

namespace quorlane::game {

// A bot's move: "skill", "harmony" or "challenge" (with a target player id),
// or an empty action when no move is possible.
struct BotAction {
  std::string action;
  std::string target;
};

// Chooses a card and its use for `playerID`; sets the match's selectedCard
// and selectedBy as a side effect when a card is chosen.
BotAction botAutoPlay(Engine& engine, const std::string& playerID);

// An answer to the open effect for `playerID`: null when no effect is open
// or no seat has that id, an empty object when there is nothing to answer.
util::Json botAutoEffectResponse(Engine& engine, const std::string& playerID);

}  // namespace quorlane::game
