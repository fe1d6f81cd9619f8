#pragma once
// The settings per player count and the physical cards of a match: pure
// data plus the deck constructor. The card types themselves are the rows of
// the card table (card_table.hpp).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/card_table.hpp"

namespace quorlane::game {

// Copies of one type taken out of the deck for a player count (a card's
// CardDef::removedAt, gathered per player count).
struct RemoveRule {
  std::string typeID;
  std::int64_t count = 0;
};

// The settings row for one player count. A count without a row plays with
// the all-zero value of this struct.
struct GameSetting {
  std::int64_t playerCount = 0;
  std::int64_t harmonyTarget = 0;
  std::vector<RemoveRule> removeCards;
  std::int64_t totalCards = 0;  // descriptive only
  std::int64_t handSize = 0;    // descriptive only: the deal hands out the whole deck
};

// Player count -> settings row, for 3 to 6 players.
const std::map<std::int64_t, GameSetting>& gameSettings();

// One physical card of a match. Cards are owned by the match and moved
// between hands and zones by pointer, so a card keeps its UID all match long.
struct Card {
  std::string uid;  // "c_001", "c_002", ...: unique in the match, drawn apart from type and deal
  std::string typeID;
  std::string name;
  std::int64_t mp = 0;
  std::string placedBy;      // id of whoever put it into someone's challenge zone
  std::string placedByNick;  // their nickname at the time
};

// A hand or zone: the cards in order, each owned elsewhere (by the Engine).
using CardList = std::vector<Card*>;

// A freshly built, shuffled deck and the settings row it was built for.
struct Deck {
  std::vector<std::unique_ptr<Card>> cards;
  GameSetting setting;
};

// Builds the shuffled deck for a player count with its own generator, seeded
// from the clock unless a seed is given (reproducible matches for tests and
// benchmarks).
Deck buildDeck(std::int64_t playerCount, std::optional<std::uint64_t> seed = std::nullopt);

// The first card of the list with that UID, or nullptr.
Card* findCard(const CardList& cards, std::string_view uid);

// Removes the first card with that UID, keeping the order of the rest, and
// returns it; nullptr (and no change) when there is none.
Card* takeCard(CardList& cards, std::string_view uid);

// True when the list holds a card of that type.
bool hasCardOfType(const CardList& cards, std::string_view typeID);

}  // namespace quorlane::game
