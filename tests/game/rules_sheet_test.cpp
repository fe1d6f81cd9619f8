#include "game/rules_sheet.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/card.hpp"

namespace quorlane::game {
namespace {

TEST(RulesSheet, EveryCardTypeWithItsRowAndTexts) {
  util::Json sheet = rulesSheet();
  const auto& defs = allCardDefs();
  ASSERT_EQ(sheet["cards"].size(), defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const util::Json& row = sheet["cards"][i];
    SCOPED_TRACE(defs[i].typeID);
    EXPECT_EQ(row["type_id"], defs[i].typeID);
    EXPECT_EQ(row["name"], defs[i].name);
    EXPECT_EQ(row["mp"], defs[i].mp);
    EXPECT_EQ(row["count"], defs[i].count);
    EXPECT_EQ(row["priority"], defs[i].priority);
    EXPECT_EQ(row["unusable"], defs[i].unusable);
    EXPECT_FALSE(row["skill"].get<std::string>().empty());
    EXPECT_EQ(row["wins_when"], std::string(winsWhenText(defs[i].winsWhen)));
  }
  // Copies left out for small tables: the library committee member misses
  // one at 3, 4 and 6 players, the accomplice only at 3.
  EXPECT_EQ(sheet["cards"][4]["removed_at"], (util::Json{{"3", 1}, {"4", 1}, {"6", 1}}));
  EXPECT_EQ(sheet["cards"][10]["removed_at"], (util::Json{{"3", 1}}));
  EXPECT_EQ(sheet["cards"][0]["removed_at"], util::Json::object());
  // Each condition by its name, as a settlement is explained.
  std::map<std::string, std::string> conditions;
  for (const auto& row : sheet["cards"]) conditions[row["type_id"]] = row["condition"];
  EXPECT_EQ(conditions, (std::map<std::string, std::string>{{"student_council_president", "harmony_holds"},
                                                            {"class_monitor", "harmony_holds"},
                                                            {"honor_student", "harmony_holds"},
                                                            {"discipline_committee_member", "harmony_holds"},
                                                            {"library_committee_member", "harmony_holds"},
                                                            {"health_committee_member", "harmony_holds"},
                                                            {"young_lady", "harmony_holds"},
                                                            {"newspaper_club", "harmony_holds"},
                                                            {"go_home_club", "always"},
                                                            {"infected_person", "harmony_fails"},
                                                            {"accomplice", "free_wins"},
                                                            {"culprit", "free"},
                                                            {"alien", "imprisoned"}}));
}

TEST(RulesSheet, TiersFromTheLowestUp) {
  util::Json tiers = rulesSheet()["tiers"];
  std::map<std::int64_t, std::vector<std::string>> expected = {
      {1, {"alien"}},
      {2, {"infected_person"}},
      {3, {"accomplice", "culprit"}},
      {4,
       {"student_council_president", "class_monitor", "honor_student", "discipline_committee_member",
        "library_committee_member", "health_committee_member", "young_lady", "newspaper_club"}},
      {5, {"go_home_club"}},
  };
  ASSERT_EQ(tiers.size(), expected.size());
  std::size_t i = 0;
  for (const auto& [tier, ids] : expected) {
    EXPECT_EQ(tiers[i]["tier"], tier);
    EXPECT_EQ(tiers[i]["type_ids"], util::Json(ids));
    ++i;
  }
}

// What each table size deals: the deck the match really builds, split
// round robin from the first seat.
TEST(RulesSheet, PlayerCountsAsTheDealGivesThem) {
  struct Case {
    std::int64_t players, target, deck, first, other;
  };
  const std::vector<Case> cases = {{3, 9, 19, 7, 6}, {4, 8, 25, 7, 6}, {5, 7, 26, 6, 5}, {6, 6, 25, 5, 4}};
  util::Json counts = rulesSheet()["player_counts"];
  ASSERT_EQ(counts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.players);
    EXPECT_EQ(counts[i]["players"], c.players);
    EXPECT_EQ(counts[i]["harmony_target"], c.target);
    EXPECT_EQ(counts[i]["deck_size"], c.deck);
    EXPECT_EQ(counts[i]["deck_size"], static_cast<std::int64_t>(buildDeck(c.players, 1).cards.size()));
    EXPECT_EQ(counts[i]["first_seat_cards"], c.first);
    EXPECT_EQ(counts[i]["other_seat_cards"], c.other);
  }
}

}  // namespace
}  // namespace quorlane::game
