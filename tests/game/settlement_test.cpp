/*
 * Checks the scoring of a match in the form the players receive it. Each test places cards through
 * EngineBuilder; settled() then scores the engine, encodes the message and decodes it again, so
 * the assertions see wire shapes such as null for an empty list. The tests take the parts in turn:
 * the harmony total against its target, the challenge totals that decide who is imprisoned, and
 * the victory tiers, which build on both results. The engine is kept beside the payload where
 * expected uids and names are read from its cards.
 */
#include "game/settlement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/engine_builder.hpp"

namespace quorlane::game {
namespace {

using testing::EngineBuilder;
using testing::seatID;
using util::Json;
using Kinds = std::vector<std::string_view>;

// Adds the cards one by one through the builder's list form.
template <class AddOne>
void addEach(const Kinds& kinds, AddOne addOne) {
  for (std::string_view k : kinds) addOne(k);
}

// The payload as the players receive it.
Json settled(const Engine& e) {
  Json message = util::decode(settlementMessage(runSettlement(e)));
  EXPECT_EQ(message["type"], "settlement_result");
  return message["payload"];
}

// An empty list can arrive as null, so null becomes an empty vector and callers compare plain
// vectors. A test that cares about null as such has to look at the Json itself.
std::vector<std::string> stringsOf(const Json& list) {
  std::vector<std::string> out;
  if (list.is_null()) return out;
  for (const auto& v : list) out.push_back(v.get<std::string>());
  return out;
}

// Keeps the order of the entries, so a comparison pins the order of the seats too. at() throws if
// an entry has no player_id, which fails the test.
std::vector<std::string> idsOf(const Json& entries) {
  std::vector<std::string> out;
  if (entries.is_null()) return out;
  for (const auto& e : entries) out.push_back(e.at("player_id").get<std::string>());
  return out;
}

// The totals are sums of face values: 3 + 2 + 1 = 6 for president, monitor and young lady, and an
// alien's -1 brings that to 5. Meeting the target exactly is enough; one short is not.
struct HarmonyCase {
  const char* name;
  Kinds zone;
  std::int64_t target;
  std::int64_t total;
  bool success;
};

TEST(SettlementTest, HarmonyTotalAgainstTarget) {
  const HarmonyCase cases[] = {
      {"exactly the target", {kStudentCouncilPresident, kClassMonitor, kYoungLady}, 6, 6, true},
      {"one below", {kStudentCouncilPresident, kClassMonitor}, 6, 5, false},
      {"alien lowers the total", {kStudentCouncilPresident, kClassMonitor, kYoungLady, kAlien}, 6, 5, false},
      {"zero-point cards", {kGoHomeClub, kCulprit}, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(3);
    addEach(c.zone, [&](std::string_view k) { b.harmony({k}); });
    auto e = b.harmonyTarget(c.target).build();
    Json h = settled(*e)["harmony"];
    EXPECT_EQ(h["total_mp"], c.total);
    EXPECT_EQ(h["target"], c.target);
    EXPECT_EQ(h["success"], c.success);
    // Fatal on a mismatch, because the loop below indexes the payload by positions in the engine's
    // zone.
    ASSERT_EQ(h["cards"].size(), e->harmonyZone.size());
    for (std::size_t i = 0; i < e->harmonyZone.size(); ++i) {
      const Card& card = *e->harmonyZone[i];
      // Whole objects are compared, so an extra or missing key fails as surely as a wrong value.
      // The cards must also come in zone order.
      EXPECT_EQ(h["cards"][i],
                (Json{{"uid", card.uid}, {"type_id", card.typeID}, {"name", card.name}, {"mp", card.mp}}));
    }
  }
}

// With nothing placed the sum is 0, and 0 against a target of 0 succeeds. Only the card list turns
// into null; the total stays a number.
TEST(SettlementTest, EmptyHarmonyZoneIsNullAndMeetsAZeroTarget) {
  auto e = EngineBuilder(3).harmonyTarget(0).build();
  Json h = settled(*e)["harmony"];
  EXPECT_TRUE(h["cards"].is_null());
  EXPECT_EQ(h["total_mp"], 0);
  EXPECT_EQ(h["success"], true);
}

// Challenge zones per seat; every card is placed by the next seat.
struct ChallengeCase {
  const char* name;
  // Indexed by seat from 0 to 3 without a bounds check, so zones and totals both need four
  // entries, empty ones included.
  std::vector<Kinds> zones;
  std::vector<std::int64_t> totals;
  std::int64_t maxMP;
  std::vector<std::string> imprisoned;
};

// Seats sharing the highest total are imprisoned together, unless the whole table has the same
// total. So 3, 3, 1, 1 takes p0 and p1, while 2, 2, 2, 2 takes nobody. A lone alien also leaves
// the table level at 0, since its -1 counts as 0 here.
TEST(SettlementTest, TopChallengeTotalsAreImprisoned) {
  const ChallengeCase cases[] = {
      {"nobody challenged", {{}, {}, {}, {}}, {0, 0, 0, 0}, 0, {}},
      {"two tied at the top",
       {{kStudentCouncilPresident}, {kClassMonitor, kYoungLady}, {kYoungLady}, {kNewspaperClub}},
       {3, 3, 1, 1},
       3,
       {"p0", "p1"}},
      {"everybody equal",
       {{kClassMonitor}, {kHonorStudent}, {kYoungLady, kLibraryCommitteeMember}, {kClassMonitor}},
       {2, 2, 2, 2},
       2,
       {}},
      {"one on top", {{kYoungLady}, {}, {kClassMonitor, kGoHomeClub}, {}}, {1, 0, 2, 0}, 2, {"p2"}},
      {"alien counts zero", {{kAlien}, {kYoungLady}, {}, {}}, {0, 1, 0, 0}, 1, {"p1"}},
      {"alien alone changes nothing", {{kAlien}, {}, {}, {}}, {0, 0, 0, 0}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(4);
    for (int seat = 0; seat < 4; ++seat) {
      // The modulo wraps the placer round the table: seat 3's cards come from seat 0.
      addEach(c.zones[seat], [&](std::string_view k) { b.challengeZone(seat, {k}, (seat + 1) % 4); });
    }
    auto e = b.build();
    Json ch = settled(*e)["challenge"];
    ASSERT_EQ(ch["per_player"].size(), 4u);
    for (int seat = 0; seat < 4; ++seat) {
      EXPECT_EQ(ch["per_player"][seat]["player_id"], seatID(seat));
      EXPECT_EQ(ch["per_player"][seat]["total_mp"], c.totals[seat]) << "seat " << seat;
    }
    EXPECT_EQ(ch["max_mp"], c.maxMP);
    EXPECT_EQ(stringsOf(ch["imprisoned"]), c.imprisoned);
    // stringsOf() hides the difference between null and an empty array, so the raw value is tested
    // as well.
    if (c.imprisoned.empty()) {
      EXPECT_TRUE(ch["imprisoned"].is_null());
    }
  }
}

// An entry carries both values: mp is the face value and effective_mp is what goes into the total.
// They differ for the alien (-1 and 0) and agree for the class monitor. A zone without cards is
// sent as null.
TEST(SettlementTest, ChallengeCardEntriesShowFaceAndEffectiveValue) {
  auto e = EngineBuilder(3).challengeZone(0, {kAlien, kClassMonitor}, 1).build();
  Json perPlayer = settled(*e)["challenge"]["per_player"];
  const Card& alien = *e->players[0].challengeZone[0];
  EXPECT_EQ(perPlayer[0]["nickname"], "Ann");
  EXPECT_EQ(
      perPlayer[0]["cards"][0],
      (Json{{"uid", alien.uid}, {"type_id", "alien"}, {"name", "外星人"}, {"mp", -1}, {"effective_mp", 0}}));
  EXPECT_EQ(perPlayer[0]["cards"][1]["effective_mp"], 2);
  EXPECT_TRUE(perPlayer[1]["cards"].is_null());
}

// Each seat's last card (empty: no card), whether harmony succeeds, and which
// seats end up imprisoned; the winners and the deciding tier follow.
struct VictoryCase {
  const char* name;
  // The length of this list is also the number of seats in the match, three or four in the cases
  // below.
  std::vector<std::string_view> roles;
  bool harmonyOK;
  // List seats in ascending order, because the ids are compared with the message in sequence.
  // Never list the whole table: equal totals would imprison nobody.
  std::vector<int> imprisoned;
  std::vector<std::string> winners;
  std::int64_t tier;  // 0: nobody wins
};

// Tiers are tried from 1 upwards, and the first with a met check supplies the winners alone. In
// the first case harmony succeeds and the culprit is free, yet only the imprisoned alien wins, at
// tier 1. The same culprit role wins at tier 3 once no lower number is met, and the go-home club
// at tier 5 comes last.
TEST(SettlementTest, FirstTierWithAMetCheckDecides) {
  const VictoryCase cases[] = {
      {"imprisoned alien wins alone over harmony",
       {kAlien, kClassMonitor, kGoHomeClub, kCulprit},
       true,
       {0},
       {"p0"},
       1},
      {"failed harmony: infected person",
       {kInfectedPerson, kCulprit, kAlien, kClassMonitor},
       false,
       {},
       {"p0"},
       2},
      {"successful harmony: infected person loses, free culprit wins",
       {kInfectedPerson, kCulprit, kAccomplice, kClassMonitor},
       true,
       {},
       {"p1", "p2"},
       3},
      {"failed harmony: free culprit with accomplice",
       {kClassMonitor, kCulprit, kAlien, kAccomplice},
       false,
       {},
       {"p1", "p3"},
       3},
      {"successful harmony: tier-4 holders together",
       {kClassMonitor, kCulprit, kYoungLady, kGoHomeClub},
       true,
       {1},
       {"p0", "p2"},
       4},
      {"go-home club as last resort",
       {kClassMonitor, kCulprit, kGoHomeClub, kGoHomeClub},
       false,
       {1},
       {"p2", "p3"},
       5},
      {"imprisoned culprit, failed harmony: nobody",
       {kClassMonitor, kCulprit, kAlien, kAccomplice},
       false,
       {1},
       {},
       0},
      {"accomplice without any culprit cannot win",
       {kAccomplice, kYoungLady, kStudentCouncilPresident},
       false,
       {},
       {},
       0},
      {"empty hand cannot win; prison does not bar tier 4",
       {"", kYoungLady, kHonorStudent},
       true,
       {2},
       {"p1", "p2"},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int seats = static_cast<int>(c.roles.size());
    EngineBuilder b(seats);
    for (int seat = 0; seat < seats; ++seat) {
      if (!c.roles[seat].empty()) b.hand(seat, {c.roles[seat]});
    }
    // One president (3 points) against a target of 3 or 4.
    b.harmony({kStudentCouncilPresident}).harmonyTarget(c.harmonyOK ? 3 : 4);
    // One young lady gives each listed seat a total of 1 against 0 for the others, so exactly the
    // listed seats tie at the top.
    for (int seat : c.imprisoned) b.challengeZone(seat, {kYoungLady}, (seat + 1) % seats);
    auto e = b.build();

    Json result = settled(*e);
    // Harmony and prison are the inputs of the victory rules, so a wrong set-up stops the case
    // here instead of showing up as wrong winners.
    ASSERT_EQ(result["harmony"]["success"], c.harmonyOK);
    std::vector<std::string> expectedPrisoners;
    for (int seat : c.imprisoned) expectedPrisoners.push_back(seatID(seat));
    ASSERT_EQ(stringsOf(result["challenge"]["imprisoned"]), expectedPrisoners);

    Json v = result["victory"];
    ASSERT_TRUE(v["winners"].is_array()) << "no winners is an empty list, never null";
    EXPECT_EQ(idsOf(v["winners"]), c.winners);
    // Without a winner the winning_priority key is left out altogether, not sent as null or 0.
    if (c.tier == 0) {
      EXPECT_EQ(v["end_type"], "all_dead");
      EXPECT_FALSE(v.contains("winning_priority"));
    } else {
      EXPECT_EQ(v["end_type"], "normal");
      EXPECT_EQ(v["winning_priority"], c.tier);
    }
    // Checks are reported as tested: nothing below the deciding tier is met,
    // and every winner's check is met in the full list too.
    for (const auto& check : v["checks"]) {
      bool winner = std::find(c.winners.begin(), c.winners.end(), check["player_id"]) != c.winners.end();
      if (winner) {
        EXPECT_EQ(check["met"], true);
      }
      // Tier 0 only marks a case without winners, so there is no deciding tier to compare with.
      // Otherwise later tiers must read false even where their condition holds, like the free
      // culprit in the first case.
      if (c.tier != 0 && check["priority"].get<std::int64_t>() > c.tier) {
        EXPECT_EQ(check["met"], false);
      }
    }
  }
}

// Seat 0 holds an alien and then a culprit, and its row names the alien with priority 1. Seat 1
// holds nothing and gets no row, so the second row belongs to p2.
TEST(SettlementTest, ChecksListEverySeatHoldingACardByItsFirstCard) {
  // A seat that left play with nothing is scored in challenge but not tested.
  auto e = EngineBuilder(3).hand(0, {kAlien, kCulprit}).hand(2, {kHonorStudent}).harmonyTarget(99).build();
  Json result = settled(*e);
  EXPECT_EQ(idsOf(result["challenge"]["per_player"]), (std::vector<std::string>{"p0", "p1", "p2"}));
  Json checks = result["victory"]["checks"];
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0], (Json{{"player_id", "p0"},
                             {"nickname", "Ann"},
                             {"card_type", "alien"},
                             {"card_name", "外星人"},
                             {"priority", 1},
                             {"met", false}}));
  EXPECT_EQ(checks[1]["player_id"], "p2");
  EXPECT_EQ(checks[1]["card_type"], "honor_student");
  EXPECT_EQ(checks[1]["priority"], 4);
}

// A target of 0 makes harmony succeed, yet with no cards held there is nobody to win by it. The
// two empty lists differ on the wire: checks is null, winners is an empty array.
TEST(SettlementTest, NobodyHoldingACardMeansNoChecksAndNoWinners) {
  auto e = EngineBuilder(3).harmonyTarget(0).build();
  Json v = settled(*e)["victory"];
  EXPECT_TRUE(v["checks"].is_null());
  EXPECT_EQ(v["winners"], Json::array());
  EXPECT_EQ(v["end_type"], "all_dead");
}

}  // namespace
}  // namespace quorlane::game
