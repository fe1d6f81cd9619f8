#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// A UID tells nothing about its card: over many decks one UID names many
// types and goes to many seats (the deal hands out the deck round robin),
// while every deck still numbers its cards c_001 up to its size, once each.
TEST(BuildDeck, UIDsSayNothingAboutTypeOrSeat) {
  constexpr std::uint64_t kSeeds = 200;
  for (std::int64_t players = 3; players <= 6; ++players) {
    SCOPED_TRACE("players=" + std::to_string(players));
    std::map<std::string, std::set<std::string>> typesOf;
    std::map<std::string, std::set<std::size_t>> seatsOf;
    for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
      Deck deck = buildDeck(players, seed);
      std::set<std::string> uids;
      for (std::size_t i = 0; i < deck.cards.size(); ++i) {
        const Card& card = *deck.cards[i];
        uids.insert(card.uid);
        typesOf[card.uid].insert(card.typeID);
        seatsOf[card.uid].insert(i % static_cast<std::size_t>(players));
      }
      ASSERT_EQ(uids.size(), deck.cards.size()) << "seed " << seed;
      std::set<std::string> expected;
      for (std::size_t n = 1; n <= deck.cards.size(); ++n) {
        std::string digits = std::to_string(n);
        expected.insert("c_" + std::string(3 - digits.size(), '0') + digits);
      }
      ASSERT_EQ(uids, expected) << "seed " << seed;
    }
    for (const auto& [uid, types] : typesOf) {
      EXPECT_GE(types.size(), 5u) << uid;
      EXPECT_EQ(seatsOf[uid].size(), static_cast<std::size_t>(players)) << uid;
    }
  }
}

// A seed fixes the whole deck, order and UIDs; another seed gives another.
TEST(BuildDeck, SeedFixesOrderAndNumbering) {
  auto layout = [](const Deck& d) {
    std::vector<std::pair<std::string, std::string>> cards;
    for (const auto& c : d.cards) cards.emplace_back(c->uid, c->typeID);
    return cards;
  };
  EXPECT_EQ(layout(buildDeck(5, 11)), layout(buildDeck(5, 11)));
  EXPECT_NE(layout(buildDeck(5, 11)), layout(buildDeck(5, 12)));
}

}  // namespace
}  // namespace quorlane::game
