#include "game/card.hpp"

#include <algorithm>
#include <string>

#include "util/random.hpp"

namespace quorlane::game {

namespace {

// The copies each card type leaves out of the deck at `playerCount`, in
// catalogue order.
std::vector<RemoveRule> removalsAt(std::int64_t playerCount) {
  std::vector<RemoveRule> rules;
  for (const auto& def : allCardDefs()) {
    if (auto it = def.removedAt.find(playerCount); it != def.removedAt.end()) {
      rules.push_back({def.typeID, it->second});
    }
  }
  return rules;
}

// "c_001", "c_002", ...: at least three digits.
std::string cardUID(std::int64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "c_" + digits;
}

// Fisher-Yates, drawing from the deck's own generator.
template <class T>
void shuffle(std::vector<T>& items, util::Rng& rng) {
  for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[util::randomIndex(rng, i)]);
}

}  // namespace

// Which copies leave the deck at a player count is part of each card's row.
const std::map<std::int64_t, GameSetting>& gameSettings() {
  static const std::map<std::int64_t, GameSetting> kSettings = {
      {3, {3, 9, removalsAt(3), 18, 6}},
      {4, {4, 8, removalsAt(4), 24, 6}},
      {5, {5, 7, removalsAt(5), 25, 5}},
      {6, {6, 6, removalsAt(6), 24, 4}},
  };
  return kSettings;
}

Deck buildDeck(std::int64_t playerCount, std::optional<std::uint64_t> seed) {
  Deck deck;
  const auto& settings = gameSettings();
  if (auto it = settings.find(playerCount); it != settings.end()) deck.setting = it->second;

  // Each deck has its own generator, independent of the match's.
  util::Rng rng = seed ? util::Rng(*seed) : util::clockSeededRng();

  auto copiesOf = [&](const CardDef& def) {
    std::int64_t copies = def.count;
    for (const auto& rule : deck.setting.removeCards) {
      if (rule.typeID == def.typeID) copies -= rule.count;
    }
    return copies;
  };
  std::int64_t total = 0;
  for (const auto& def : allCardDefs()) total += std::max<std::int64_t>(copiesOf(def), 0);
  deck.cards.reserve(static_cast<std::size_t>(total));

  for (const auto& def : allCardDefs()) {
    const std::int64_t copies = copiesOf(def);
    for (std::int64_t i = 0; i < copies; ++i) {
      deck.cards.push_back(std::make_unique<Card>(Card{"", def.typeID, def.name, def.mp, "", ""}));
    }
  }
  shuffle(deck.cards, rng);

  // Clients name cards by their UIDs, face-down ones included, so a UID must
  // tell nothing: numbered in catalogue order it would name the type, and
  // numbered in deck order the seat the deal gave it to. The numbers go out
  // in an order of their own.
  std::vector<std::int64_t> numbers(deck.cards.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::int64_t>(i) + 1;
  shuffle(numbers, rng);
  for (std::size_t i = 0; i < numbers.size(); ++i) deck.cards[i]->uid = cardUID(numbers[i]);
  return deck;
}

Card* findCard(const CardList& cards, std::string_view uid) {
  auto it = std::find_if(cards.begin(), cards.end(), [&](const Card* c) { return c->uid == uid; });
  return it == cards.end() ? nullptr : *it;
}

Card* takeCard(CardList& cards, std::string_view uid) {
  auto it = std::find_if(cards.begin(), cards.end(), [&](const Card* c) { return c->uid == uid; });
  if (it == cards.end()) return nullptr;
  Card* card = *it;
  cards.erase(it);
  return card;
}

bool hasCardOfType(const CardList& cards, std::string_view typeID) {
  return std::any_of(cards.begin(), cards.end(), [&](const Card* c) { return c->typeID == typeID; });
}

}  // namespace quorlane::game
