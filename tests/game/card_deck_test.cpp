#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "game/card.hpp"

namespace quorlane::game {
namespace {

std::map<std::string, int> countByType(const Deck& deck) {
  std::map<std::string, int> counts;
  for (const auto& c : deck.Cards) ++counts[c->TypeID];
  return counts;
}

TEST(Catalogue, ThirteenTypesAddingUpToTwentySix) {
  const auto& defs = AllCardDefs();
  ASSERT_EQ(defs.size(), 13u);
  std::int64_t total = 0;
  for (const auto& d : defs) total += d.Count;
  EXPECT_EQ(total, 26);
  EXPECT_EQ(defs.front().TypeID, kStudentCouncilPresident);
  EXPECT_EQ(defs.back().TypeID, kAlien);
  EXPECT_EQ(defs.back().MP, -1);
}

TEST(Catalogue, LookupAndUsability) {
  const CardDef* culprit = GetCardDef(kCulprit);
  ASSERT_NE(culprit, nullptr);
  EXPECT_EQ(culprit->Name, "犯人");
  EXPECT_TRUE(culprit->Unusable);
  EXPECT_EQ(GetCardDef("janitor"), nullptr);
  EXPECT_EQ(GetCardDef(""), nullptr);

  for (const auto& d : AllCardDefs()) {
    EXPECT_EQ(IsUnusable(d.TypeID), d.TypeID == kCulprit) << d.TypeID;
    EXPECT_EQ(IsUnusable(d.TypeID), d.Unusable) << d.TypeID;
  }
  EXPECT_FALSE(IsUnusable("janitor"));
}

// The deck for each player count: its size, its harmony target, and the
// types that lose copies relative to the full catalogue.
TEST(BuildDeck, ContentsPerPlayerCount) {
  struct Case {
    std::int64_t players;
    std::size_t size;
    std::int64_t target;
    std::map<std::string, int> fewer;  // type -> copies removed
  };
  const Case cases[] = {
      {3, 19, 9,
       {{"library_committee_member", 1},
        {"accomplice", 1},
        {"honor_student", 1},
        {"discipline_committee_member", 1},
        {"young_lady", 1},
        {"newspaper_club", 1},
        {"go_home_club", 1}}},
      {4, 25, 8, {{"library_committee_member", 1}}},
      {5, 26, 7, {}},
      {6, 25, 6, {{"library_committee_member", 1}}},
      {7, 26, 0, {}},
      {2, 26, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("players=" + std::to_string(c.players));
    Deck deck = BuildDeck(c.players);
    EXPECT_EQ(deck.Cards.size(), c.size);
    EXPECT_EQ(deck.Setting.HarmonyTarget, c.target);
    auto counts = countByType(deck);
    for (const auto& card : deck.Cards) {
      const CardDef* def = GetCardDef(card->TypeID);
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(card->Name, def->Name);
      EXPECT_EQ(card->MP, def->MP);
      EXPECT_TRUE(card->PlacedBy.empty());
    }
    for (const auto& def : AllCardDefs()) {
      auto removed = c.fewer.count(def.TypeID) ? c.fewer.at(def.TypeID) : 0;
      EXPECT_EQ(counts[def.TypeID], def.Count - removed) << def.TypeID;
    }
    if (GameSettings().count(c.players)) {
      EXPECT_EQ(static_cast<std::int64_t>(deck.Cards.size()), deck.Setting.TotalCards + 1);
    } else {
      EXPECT_EQ(deck.Setting.PlayerCount, 0);
      EXPECT_EQ(deck.Setting.HandSize, 0);
      EXPECT_EQ(deck.Setting.TotalCards, 0);
      EXPECT_TRUE(deck.Setting.RemoveCards.empty());
    }
  }
}

// Cards are numbered before the shuffle, so a UID always names the same type
// for a player count, while the order differs between decks.
TEST(BuildDeck, NumberedInCatalogueOrderThenShuffled) {
  auto byUID = [](const Deck& d) {
    std::map<std::string, std::string> m;
    for (const auto& c : d.Cards) m[c->UID] = c->TypeID;
    return m;
  };
  Deck a = BuildDeck(5, 11), b = BuildDeck(5, 12);
  auto mapA = byUID(a);
  EXPECT_EQ(mapA, byUID(b));
  EXPECT_EQ(mapA.size(), 26u);
  EXPECT_EQ(mapA["c_001"], kStudentCouncilPresident);
  EXPECT_EQ(mapA["c_002"], kClassMonitor);
  EXPECT_EQ(mapA["c_003"], kClassMonitor);
  EXPECT_EQ(mapA["c_026"], kAlien);

  std::vector<std::string> orderA, orderB;
  for (const auto& c : a.Cards) orderA.push_back(c->UID);
  for (const auto& c : b.Cards) orderB.push_back(c->UID);
  EXPECT_NE(orderA, orderB);

  Deck three = BuildDeck(3, 1);
  auto mapThree = byUID(three);
  EXPECT_EQ(mapThree.rbegin()->first, "c_019");
  for (const auto& [uid, type] : mapThree) EXPECT_NE(type, kAccomplice) << uid;

  // The same seed gives the same order.
  Deck again = BuildDeck(5, 11);
  std::vector<std::string> orderAgain;
  for (const auto& c : again.Cards) orderAgain.push_back(c->UID);
  EXPECT_EQ(orderA, orderAgain);
}

}  // namespace
}  // namespace quorlane::game
