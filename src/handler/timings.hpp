#pragma once
// Every pause and time-out of the hub in one place, so that tests can run
// with short ones. The defaults are the game's real pacing.

#include <chrono>

namespace quorlane::handler {

struct Timings {
  // Pause before each bot (or taken-over seat) plays its turn.
  std::chrono::milliseconds botTurnDelay{300};
  // Pause before each bot answers an open effect.
  std::chrono::milliseconds botResponseDelay{200};
  // How long a human has for their turn before a move is made for them.
  std::chrono::milliseconds turnTimeout{30000};
  // How long a dropped player's seat waits before the bot logic takes over.
  std::chrono::milliseconds takeoverDelay{60000};
};

}  // namespace quorlane::handler
