#pragma once
// The open card effect of a match and the vocabulary of choices it asks.
// The operations that start, answer and end effects are methods of Engine
// (engine.hpp); each card family lives in its own effects_*.cpp file.

#include <cstdint>
#include <string>
#include <string_view>

#include "game/card.hpp"
#include "util/json.hpp"

namespace quorlane::game {

struct PlayerState;

// Choice types: what the asked player is to do.
inline constexpr std::string_view kSelectPlayer = "select_player";
inline constexpr std::string_view kSelectCardFromHand = "select_card_from_hand";
inline constexpr std::string_view kSelectChallengeCard = "select_challenge_card";
inline constexpr std::string_view kSelectSkillCard = "select_skill_card";
inline constexpr std::string_view kSelectHarmonyCard = "select_harmony_card";
inline constexpr std::string_view kAllSelectCard = "all_select_card";
inline constexpr std::string_view kSelectOption = "select_option";
inline constexpr std::string_view kViewCards = "view_cards";
inline constexpr std::string_view kYesNo = "yes_no";

// The honor student's result view.
inline constexpr std::int64_t kHonorResultStep = 99;

// The effect being resolved. An Engine holds at most one; removing it from
// the Engine ends it.
struct EffectState {
  bool active = true;
  std::string cardTypeID;  // its row in the card table takes the answers
  std::string casterID;    // for the infected person: the player whose turn began
  std::int64_t step = 0;
  std::string waitingFor;  // the one awaited player; unused by "all_select_card"
  std::string choiceType;
  util::Json choiceData = util::Json::object();        // what the asked player is shown
  util::Json tempData = util::Json::object();          // a card's values between steps
  util::Json pendingResponses = util::Json::object();  // "all_select_card": player id -> card UID
  bool allCollected = false;                           // kept for the record shape; never set
};

// Entries of the lists shown in choiceData.
util::Json playerEntry(const PlayerState& p);                          // {"player_id","nickname"}
util::Json handCardEntry(const Card& c);                               // {"uid","type_id","name"}
util::Json shownCardEntry(const Card& c);                              // {"uid","type_id","name","mp"}
util::Json ownedCardEntry(const Card& c, const std::string& ownerID);  // {"uid","type_id","name","owner_id"}
util::Json challengeCardEntry(const Card& c, const std::string& ownerID);  // {"uid","owner_id"}

}  // namespace quorlane::game
