#pragma once
// Scoring of a finished match: harmony, challenge (imprisonment) and the
// victory tiers. Reads the match and changes nothing.
//
// The result is plain data that points into the match (names, ids and the
// cards of its zones are read in place): it is valid while the match is
// unchanged. It reaches the players as one message, written straight from
// it without a Json tree in between.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/engine.hpp"
#include "util/json_writer.hpp"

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

struct HarmonyResult {
  std::span<Card* const> cards;  // the harmony zone, in order of placement
  std::int64_t totalMP = 0;      // the alien's negative value lowers it
  std::int64_t target = 0;
  bool success = false;  // the total reached the target
};

// One seat's challenge zone. A card counts its points there, a negative one
// counts nothing (`effectiveChallengeMP`).
struct ChallengeRow {
  std::string_view playerID;
  std::string_view nickname;
  std::span<Card* const> cards;  // in order of arrival
  std::int64_t totalMP = 0;
  bool imprisoned = false;
};

struct ChallengeResult {
  std::vector<ChallengeRow> perPlayer;  // seat order, every seat
  std::int64_t maxMP = 0;
};

struct VictoryResult {
  // One per seat still holding a card, in seat order, as tested.
  std::vector<VictoryCheck> checks;
  std::int64_t winningPriority = 0;  // the deciding tier; 0 when nobody wins

  bool decided() const { return winningPriority != 0; }
  // "normal" when somebody wins, else "all_dead".
  std::string_view endType() const { return decided() ? "normal" : "all_dead"; }
  // The winners are the met checks of the deciding tier.
  bool isWinner(const VictoryCheck& c) const { return decided() && c.priority == winningPriority && c.met; }
};

struct Settlement {
  HarmonyResult harmony;
  ChallengeResult challenge;
  VictoryResult victory;
};

Settlement runSettlement(const Engine& engine);

// What a card weighs in a challenge zone: a negative card cannot lighten the
// suspicion on a player.
inline std::int64_t effectiveChallengeMP(const Card& c) { return c.mp > 0 ? c.mp : 0; }

// The whole "settlement_result" message:
// {"payload":{"challenge":...,"harmony":...,"victory":...},"type":"settlement_result"}.
// Every list that can be empty is written as null when it is, except the
// winners, which are [] when nobody wins.
std::string settlementMessage(const Settlement& settlement);

// One check as the message writes it, for other messages that name winners:
// {"card_name","card_type","met","nickname","player_id","priority"}.
void writeVictoryCheck(util::JsonWriter& w, const VictoryCheck& check);

}  // namespace quorlane::game
