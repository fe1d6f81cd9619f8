#pragma once
// The card table: one row per card type, holding everything the match needs
// to know about that type, from its points and copies to how its effect
// opens and answers. The rows themselves are in card_table.cpp.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "game/refusal.hpp"
#include "util/json.hpp"

namespace quorlane::game {

class Engine;
struct PlayerState;

// Card type ids: the key of every rule and the "type_id" clients see.
inline constexpr std::string_view kStudentCouncilPresident = "student_council_president";
inline constexpr std::string_view kClassMonitor = "class_monitor";
inline constexpr std::string_view kHonorStudent = "honor_student";
inline constexpr std::string_view kDisciplineCommitteeMember = "discipline_committee_member";
inline constexpr std::string_view kLibraryCommitteeMember = "library_committee_member";
inline constexpr std::string_view kHealthCommitteeMember = "health_committee_member";
inline constexpr std::string_view kYoungLady = "young_lady";
inline constexpr std::string_view kNewspaperClub = "newspaper_club";
inline constexpr std::string_view kGoHomeClub = "go_home_club";
inline constexpr std::string_view kInfectedPerson = "infected_person";
inline constexpr std::string_view kAccomplice = "accomplice";
inline constexpr std::string_view kCulprit = "culprit";
inline constexpr std::string_view kAlien = "alien";

// What a player who ends the match holding a card type needs in order to
// win, tested among the seats of that type's priority tier.
enum class WinsWhen {
  HarmonyHolds,  // the harmony zone reached its target
  HarmonyFails,  // it did not
  Always,
  Free,        // its holder is not imprisoned; decided before the rest of the tier
  Imprisoned,  // its holder is imprisoned
  FreeWins,    // a seat of the same tier won by being free
};

// One card type: one row of the table.
struct CardDef {
  // Opens the effect of the card just used as a skill by `caster`: true when
  // it now waits for answers, false when there is nothing to resolve.
  using Open = bool (Engine::*)(PlayerState& caster);
  // Takes an answer to the open effect of this type, after the referee has
  // checked it against the prompt.
  using Answer = MaybeRefusal (Engine::*)(const std::string& playerID, const util::Json& response);

  std::string typeID;
  std::string name;
  // What using it as a skill does, in a player's words: the rules page shows
  // it, so a change of the effect changes the text beside it.
  std::string skill;
  std::int64_t mp = 0;        // points in the harmony zone and in challenge zones; may be negative
  std::int64_t priority = 0;  // victory tier of a player who ends holding this type
  std::int64_t count = 0;     // copies in the full deck
  std::map<std::int64_t, std::int64_t> removedAt{};  // player count -> copies left out of the deck
  bool unusable = false;                             // can never be played (the culprit)
  WinsWhen winsWhen = WinsWhen::HarmonyHolds;
  Open open = nullptr;      // null: using it as a skill resolves nothing
  Answer answer = nullptr;  // null: any answer acknowledges the effect and ends it
  // The keys of the effect's tempData that hold player ids, renamed with the
  // seat when a player rejoins.
  std::vector<std::string_view> tempPlayerKeys{};
};

// The 13 card types in catalogue order. The order numbers the cards of a deck
// and decides which definition getCardDef finds first.
const std::vector<CardDef>& allCardDefs();

// The first catalogue entry of that type, or nullptr.
const CardDef* getCardDef(std::string_view typeID);

// True for a type that can never be played (the culprit); false for a type
// the table does not know.
bool isUnusable(std::string_view typeID);

}  // namespace quorlane::game
