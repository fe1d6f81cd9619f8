#pragma once
// Scoring of a finished match: harmony, challenge (imprisonment) and the
// victory tiers. Reads the match and changes nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "game/engine.hpp"
#include "util/json.hpp"

namespace quorlane::game {

// One player's victory test.
struct VictoryCheck {
  std::string id;
  std::string nickname;
  std::string cardType;
  std::string cardName;
  std::int64_t priority = 0;
  bool met = false;
  WinsWhen winsWhen = WinsWhen::HarmonyHolds;  // the card's condition, from its row
};

// {"harmony": ..., "challenge": ..., "victory": ...}, sent unchanged to the
// players as the "settlement_result" payload.
util::Json runSettlement(const Engine& engine);

}  // namespace quorlane::game
