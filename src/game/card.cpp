#include "game/card.hpp"

#include <algorithm>
#include <cstdio>

#include "util/random.hpp"

namespace quorlane::game {

const std::vector<CardDef>& AllCardDefs() {
  static const std::vector<CardDef> defs = {
      {std::string(kStudentCouncilPresident), "学生会长", 3, 4, 1, false},
      {std::string(kClassMonitor), "班长", 2, 4, 2, false},
      {std::string(kHonorStudent), "优等生", 2, 4, 3, false},
      {std::string(kDisciplineCommitteeMember), "风纪委员", 1, 4, 2, false},
      {std::string(kLibraryCommitteeMember), "图书委员", 1, 4, 3, false},
      {std::string(kHealthCommitteeMember), "保健委员", 1, 4, 2, false},
      {std::string(kYoungLady), "大小姐", 1, 4, 3, false},
      {std::string(kNewspaperClub), "新闻部", 1, 4, 3, false},
      {std::string(kGoHomeClub), "归宅部", 0, 5, 3, false},
      {std::string(kInfectedPerson), "感染者", 0, 2, 1, false},
      {std::string(kAccomplice), "共犯", 0, 3, 1, false},
      {std::string(kCulprit), "犯人", 0, 3, 1, true},
      {std::string(kAlien), "外星人", -1, 1, 1, false},
  };
  return defs;
}

const std::map<std::int64_t, GameSetting>& GameSettings() {
  static const std::map<std::int64_t, GameSetting> settings = {
      {3,
       {3, 9,
        {{std::string(kLibraryCommitteeMember), 1},
         {std::string(kAccomplice), 1},
         {std::string(kHonorStudent), 1},
         {std::string(kDisciplineCommitteeMember), 1},
         {std::string(kYoungLady), 1},
         {std::string(kNewspaperClub), 1},
         {std::string(kGoHomeClub), 1}},
        18, 6}},
      {4, {4, 8, {{std::string(kLibraryCommitteeMember), 1}}, 24, 6}},
      {5, {5, 7, {}, 25, 5}},
      {6, {6, 6, {{std::string(kLibraryCommitteeMember), 1}}, 24, 4}},
  };
  return settings;
}

Deck BuildDeck(std::int64_t playerCount, std::optional<std::uint64_t> seed) {
  Deck deck;
  const auto& settings = GameSettings();
  if (auto it = settings.find(playerCount); it != settings.end()) deck.Setting = it->second;

  // Each deck has its own generator, independent of the match's.
  util::Rng rng = seed ? util::Rng(*seed) : util::clockSeededRng();

  std::map<std::string, std::int64_t, std::less<>> removed;
  for (const auto& rule : deck.Setting.RemoveCards) removed[rule.TypeID] += rule.Count;

  int counter = 0;
  for (const auto& def : AllCardDefs()) {
    auto it = removed.find(def.TypeID);
    std::int64_t copies = def.Count - (it == removed.end() ? 0 : it->second);
    for (std::int64_t i = 0; i < copies; ++i) {
      ++counter;
      char uid[16];
      std::snprintf(uid, sizeof uid, "c_%03d", counter);
      deck.Cards.push_back(std::make_unique<Card>(Card{uid, def.TypeID, def.Name, def.MP, "", ""}));
    }
  }

  // Fisher-Yates, drawing from the deck's own generator.
  for (std::size_t i = deck.Cards.size(); i > 1; --i) {
    std::swap(deck.Cards[i - 1], deck.Cards[util::randomIndex(rng, i)]);
  }
  return deck;
}

const CardDef* GetCardDef(std::string_view typeID) {
  for (const auto& def : AllCardDefs()) {
    if (def.TypeID == typeID) return &def;
  }
  return nullptr;
}

bool IsUnusable(std::string_view typeID) { return typeID == kCulprit; }

Card* findCard(const CardList& cards, std::string_view uid) {
  auto it = std::find_if(cards.begin(), cards.end(), [&](const Card* c) { return c->UID == uid; });
  return it == cards.end() ? nullptr : *it;
}

Card* takeCard(CardList& cards, std::string_view uid) {
  auto it = std::find_if(cards.begin(), cards.end(), [&](const Card* c) { return c->UID == uid; });
  if (it == cards.end()) return nullptr;
  Card* card = *it;
  cards.erase(it);
  return card;
}

bool hasCardOfType(const CardList& cards, std::string_view typeID) {
  return std::any_of(cards.begin(), cards.end(), [&](const Card* c) { return c->TypeID == typeID; });
}

}  // namespace quorlane::game
