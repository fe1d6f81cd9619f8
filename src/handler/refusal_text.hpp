#pragma once
// What a player reads when the engine turns down their move or answer. The
// engine only names the reason; the words are part of the protocol (clients
// show them as they come), so they all live here, next to the one place that
// sends them.

#include <string>

#include "game/refusal.hpp"

namespace quorlane::handler {

// The "message" of the error sent back to the player who was refused.
std::string refusalText(const game::EngineRefusal& refusal);

}  // namespace quorlane::handler
