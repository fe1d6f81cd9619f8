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
struct victoryCheck {
  std::string ID;
  std::string Nickname;
  std::string CardType;
  std::string CardName;
  std::int64_t Priority = 0;
  bool Met = false;
};

// {"harmony": ..., "challenge": ..., "victory": ...}, sent unchanged to the
// players as the "settlement_result" payload.
util::Json RunSettlement(const Engine& engine);

}  // namespace quorlane::game
