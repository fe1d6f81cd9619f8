#pragma once
// Why the engine turned down a move or an effect answer. A refused call
// changes nothing in the match, so the same player may simply try again.
// The engine only names the reason: what a player reads about it is worded
// by the layer that talks to players, so callers that act on a refusal test
// a code rather than compare texts.

#include <optional>
#include <string>
#include <utility>

namespace quorlane::game {

enum class Refusal {
  // Moves.
  CannotSelectCardNow,  // a selection while the match or the turn is at another step
  NotPlaying,           // a card used while the match is not being played
  NotYourTurn,
  CardNotInHand,
  CardUnusable,  // a card that can never be played; the refusal carries its name
  NoCardSelected,
  UnknownAction,
  InvalidChallengeTarget,  // nobody named, or the challenger themself
  TargetNotFound,
  // Effect answers.
  NoActiveEffect,
  NotAwaited,     // the prompt is not waiting for this player
  InvalidTarget,  // a player or option the prompt did not offer
  CardNotFound,   // a card the prompt did not offer
};

struct EngineRefusal {
  // Implicit so that a bare code can be returned where a refusal is expected.
  EngineRefusal(Refusal c, std::string name = {})  // NOLINT: implicit by design
      : code(c), cardName(std::move(name)) {}

  Refusal code;
  std::string cardName;  // the card refused as CardUnusable; empty for every other code
};

// Nothing when the engine took the call.
using MaybeRefusal = std::optional<EngineRefusal>;

}  // namespace quorlane::game
