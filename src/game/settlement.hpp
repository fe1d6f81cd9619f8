#pragma once
// Scoring of a finished match: harmony, challenge (imprisonment) and the
// victory tiers. Reads the match and changes nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/engine.hpp"
#include "util/json.hpp"

namespace quorlane::game {

// One player's victory test, reading the seat and its role card in place:
// valid while the match is unchanged.
struct VictoryCheck {
  std::string_view id;
  std::string_view nickname;
  std::string_view cardType;
  std::string_view cardName;
  std::int64_t priority = 0;
  bool met = false;
  WinsWhen winsWhen = WinsWhen::HarmonyHolds;  // the card's condition, from its row
};

// {"harmony": ..., "challenge": ..., "victory": ...}, sent unchanged to the
// players as the "settlement_result" payload.
util::Json runSettlement(const Engine& engine);

}  // namespace quorlane::game
