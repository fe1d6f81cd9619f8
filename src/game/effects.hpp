#pragma once
// The open card effect of a match and the vocabulary of choices it asks.
// The operations that start, answer and end effects are methods of Engine
// (engine.hpp); each card family lives in its own effects_*.cpp file.

#include <cstdint>
#include <initializer_list>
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

// An empty list with room for `n` entries.
util::Json arrayFor(std::size_t n);

// The choiceData of a prompt: its message, and the list it offers under
// `listKey` ("cards", "options", "targets", "tongues").
util::Json prompt(std::string_view message);
util::Json prompt(const char* listKey, util::Json list, std::string_view message);

// The parts joined into one string, sized once.
std::string concat(std::initializer_list<std::string_view> parts);

// The string under `key` of an answer or a card's stored values, read in
// place; empty when the key is missing or holds no string. Valid while the
// object is unchanged.
std::string_view textField(const util::Json& object, std::string_view key);

}  // namespace quorlane::game
