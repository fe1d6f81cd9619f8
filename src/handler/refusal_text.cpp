/*
 * Maps the code of an engine refusal to the text shown to the player, through a single switch that
 * keeps no state.
 */
#include "handler/refusal_text.hpp"

namespace quorlane::handler {

std::string refusalText(const game::EngineRefusal& refusal) {
  using game::Refusal;
  // There is no default label on purpose: adding one would usually silence the compiler's warning
  // about an unhandled code.
  switch (refusal.code) {
    case Refusal::CannotSelectCardNow:
      return "cannot select card now";
    case Refusal::NotPlaying:
      return "not playing";
    case Refusal::NotYourTurn:
      return "not your turn";
    case Refusal::CardNotInHand:
      return "card not in hand";
    // The one case that reads cardName: a card named X gives 「X」无法被使用, and an empty name leaves
    // the brackets empty.
    case Refusal::CardUnusable:
      return "「" + refusal.cardName + "」无法被使用";
    case Refusal::NoCardSelected:
      return "no card selected";
    case Refusal::UnknownAction:
      return "unknown action";
    case Refusal::InvalidChallengeTarget:
      return "invalid challenge target";
    case Refusal::TargetNotFound:
      return "target not found";
    case Refusal::NoActiveEffect:
      return "no active effect";
    case Refusal::NotAwaited:
      return "not waiting for your response";
    case Refusal::InvalidTarget:
      return "invalid target";
    case Refusal::CardNotFound:
      return "card not found";
  }
  // Not reached: the switch names every code, and the compiler warns about
  // a code added without its text.
  return "invalid target";
}

}  // namespace quorlane::handler
