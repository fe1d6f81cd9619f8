#pragma once
// The card catalogue, the settings per player count and the physical cards of
// a match. Pure data plus the deck constructor; nothing here changes after
// start-up.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane::game {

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

// One card type.
struct CardDef {
  std::string TypeID;
  std::string Name;
  std::int64_t MP = 0;        // points in the harmony zone and in challenge zones; may be negative
  std::int64_t Priority = 0;  // victory tier of a player who ends holding this type
  std::int64_t Count = 0;     // copies in the full deck
  bool Unusable = false;      // can never be played (the culprit)
};

// The 13 card types in catalogue order. The order numbers the cards of a deck
// and decides which definition GetCardDef finds first.
const std::vector<CardDef>& AllCardDefs();

// Copies of one type taken out of the deck for a player count.
struct RemoveRule {
  std::string TypeID;
  std::int64_t Count = 0;
};

// The settings row for one player count. A count without a row plays with
// the all-zero value of this struct.
struct GameSetting {
  std::int64_t PlayerCount = 0;
  std::int64_t HarmonyTarget = 0;
  std::vector<RemoveRule> RemoveCards;
  std::int64_t TotalCards = 0;  // descriptive only
  std::int64_t HandSize = 0;    // descriptive only: the deal hands out the whole deck
};

// Player count -> settings row, for 3 to 6 players.
const std::map<std::int64_t, GameSetting>& GameSettings();

// One physical card of a match. Cards are owned by the match and moved
// between hands and zones by pointer, so a card keeps its UID all match long.
struct Card {
  std::string UID;  // "c_001", "c_002", ... numbered in catalogue order before the shuffle
  std::string TypeID;
  std::string Name;
  std::int64_t MP = 0;
  std::string PlacedBy;      // id of whoever put it into someone's challenge zone
  std::string PlacedByNick;  // their nickname at the time
};

// A hand or zone: the cards in order, each owned elsewhere (by the Engine).
using CardList = std::vector<Card*>;

// A freshly built, shuffled deck and the settings row it was built for.
struct Deck {
  std::vector<std::unique_ptr<Card>> Cards;
  GameSetting Setting;
};

// Builds the shuffled deck for a player count with its own generator, seeded
// from the clock unless a seed is given (reproducible matches for tests and
// benchmarks).
Deck BuildDeck(std::int64_t playerCount, std::optional<std::uint64_t> seed = std::nullopt);

// The first catalogue entry of that type, or nullptr.
const CardDef* GetCardDef(std::string_view typeID);

// True only for the culprit.
bool IsUnusable(std::string_view typeID);

// The first card of the list with that UID, or nullptr.
Card* findCard(const CardList& cards, std::string_view uid);

// Removes the first card with that UID, keeping the order of the rest, and
// returns it; nullptr (and no change) when there is none.
Card* takeCard(CardList& cards, std::string_view uid);

// True when the list holds a card of that type.
bool hasCardOfType(const CardList& cards, std::string_view typeID);

}  // namespace quorlane::game
