/*
 * Checks the card catalogue and the decks that buildDeck makes from it. A deck is the catalogue
 * minus the copies that the setting for the player count removes, numbered from c_001 and then
 * shuffled by seed. The tests therefore pin the catalogue's order and counts first, then compare
 * decks by copies per type, by uid and by order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "game/card.hpp"

namespace quorlane::game {
namespace {

std::map<std::string, int> countByType(const Deck& deck) {
  std::map<std::string, int> counts;
  for (const auto& c : deck.cards) ++counts[c->typeID];
  return counts;
}

TEST(Catalogue, ThirteenTypesAddingUpToTwentySix) {
  const auto& defs = allCardDefs();
  ASSERT_EQ(defs.size(), 13u);
  std::int64_t total = 0;
  for (const auto& d : defs) total += d.count;
  EXPECT_EQ(total, 26);
  EXPECT_EQ(defs.front().typeID, kStudentCouncilPresident);
  EXPECT_EQ(defs.back().typeID, kAlien);
  EXPECT_EQ(defs.back().mp, -1);
}

TEST(Catalogue, LookupAndUsability) {
  const CardDef* culprit = getCardDef(kCulprit);
  ASSERT_NE(culprit, nullptr);
  EXPECT_EQ(culprit->name, "犯人");
  EXPECT_TRUE(culprit->unusable);
  EXPECT_EQ(getCardDef("janitor"), nullptr);
  EXPECT_EQ(getCardDef(""), nullptr);

  for (const auto& d : allCardDefs()) {
    // The flag in the definition and the lookup by type must agree, and the culprit is the single
    // type for which they are true.
    EXPECT_EQ(isUnusable(d.typeID), d.typeID == kCulprit) << d.typeID;
    EXPECT_EQ(isUnusable(d.typeID), d.unusable) << d.typeID;
  }
  EXPECT_FALSE(isUnusable("janitor"));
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
  // Three players lose one copy of seven types, so 26 becomes 19. The rows for 7 and 2 players
  // expect the full catalogue with a target of 0, as there is no setting for them.
  const Case cases[] = {
      {3,
       19,
       9,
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
    Deck deck = buildDeck(c.players);
    EXPECT_EQ(deck.cards.size(), c.size);
    EXPECT_EQ(deck.setting.harmonyTarget, c.target);
    auto counts = countByType(deck);
    for (const auto& card : deck.cards) {
      const CardDef* def = getCardDef(card->typeID);
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(card->name, def->name);
      EXPECT_EQ(card->mp, def->mp);
      EXPECT_TRUE(card->placedBy.empty());
    }
    for (const auto& def : allCardDefs()) {
      auto removed = c.fewer.count(def.typeID) ? c.fewer.at(def.typeID) : 0;
      // operator[] gives 0 for a type with no card left, so the removal of a last copy is compared
      // as well: the accomplice with three players is 1 - 1.
      EXPECT_EQ(counts[def.typeID], def.count - removed) << def.typeID;
    }
    if (gameSettings().count(c.players)) {
      // The deck holds one card more than the setting's totalCards: 19 against 18 for three
      // players.
      EXPECT_EQ(static_cast<std::int64_t>(deck.cards.size()), deck.setting.totalCards + 1);
    } else {
      EXPECT_EQ(deck.setting.playerCount, 0);
      EXPECT_EQ(deck.setting.handSize, 0);
      EXPECT_EQ(deck.setting.totalCards, 0);
      EXPECT_TRUE(deck.setting.removeCards.empty());
    }
  }
}

// Cards are numbered before the shuffle, so a UID always names the same type
// for a player count, while the order differs between decks.
TEST(BuildDeck, NumberedInCatalogueOrderThenShuffled) {
  auto byUID = [](const Deck& d) {
    std::map<std::string, std::string> m;
    for (const auto& c : d.cards) m[c->uid] = c->typeID;
    return m;
  };
  Deck a = buildDeck(5, 11), b = buildDeck(5, 12);
  auto mapA = byUID(a);
  EXPECT_EQ(mapA, byUID(b));
  EXPECT_EQ(mapA.size(), 26u);
  // With one president and two class monitors the numbers run 1, then 2 and 3; the alien, last in
  // the catalogue, gets 26.
  EXPECT_EQ(mapA["c_001"], kStudentCouncilPresident);
  EXPECT_EQ(mapA["c_002"], kClassMonitor);
  EXPECT_EQ(mapA["c_003"], kClassMonitor);
  EXPECT_EQ(mapA["c_026"], kAlien);

  std::vector<std::string> orderA, orderB;
  for (const auto& c : a.cards) orderA.push_back(c->uid);
  for (const auto& c : b.cards) orderB.push_back(c->uid);
  EXPECT_NE(orderA, orderB);

  Deck three = buildDeck(3, 1);
  auto mapThree = byUID(three);
  // Uids are padded to three digits, so the map's text order is number order, and its last key
  // shows that numbering leaves no gaps for removed copies.
  EXPECT_EQ(mapThree.rbegin()->first, "c_019");
  for (const auto& [uid, type] : mapThree) EXPECT_NE(type, kAccomplice) << uid;

  // The same seed gives the same order.
  Deck again = buildDeck(5, 11);
  std::vector<std::string> orderAgain;
  for (const auto& c : again.cards) orderAgain.push_back(c->uid);
  EXPECT_EQ(orderA, orderAgain);
}

}  // namespace
}  // namespace quorlane::game
