// Whole matches played by bots in every seat, over many seeds and every
// player count from 3 to 7. After every move or answer the match must hold
// together: every card in exactly one place, no view showing what its viewer
// may not see, the turn counter never going back. Every match must end, and
// its settlement must be consistent with the final position.
//
// Views are the costly part under AddressSanitizer (a few hundred
// allocations each), so after each step one viewer's view is checked, the
// viewer rotating through the seats and a spectator; after the deal and at
// the end every viewer's view is checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/bot_moves.hpp"
#include "game/settlement.hpp"
#include "game/snapshot.hpp"
#include "game/view_leak_check.hpp"
#include "support/engine_builder.hpp"

namespace quorlane::game {
namespace {

using util::Json;

// Seeds per player count: enough to reach every card effect many times over
// while the whole program stays within seconds under AddressSanitizer.
// QUORLANE_PROPERTY_SEEDS asks for a longer run.
std::uint64_t seedsPerCount() {
  const char* asked = std::getenv("QUORLANE_PROPERTY_SEEDS");
  std::uint64_t n = asked != nullptr ? std::strtoull(asked, nullptr, 10) : 0;
  return n > 0 ? n : 200;
}
// A match deals at most 26 cards and every turn but a few uses one up; this
// bound on moves and answers is far above any real match.
constexpr int kMaxSteps = 400;

const std::map<int, std::size_t> kDeckSize = {{3, 19}, {4, 25}, {5, 26}, {6, 25}, {7, 26}};

std::unique_ptr<Engine> botMatch(int seats, std::uint64_t seed) {
  std::vector<std::string> ids, nicks;
  for (int i = 0; i < seats; ++i) {
    ids.push_back("bot_" + std::to_string(i));
    nicks.push_back("机器人" + std::to_string(i));
  }
  auto e = newEngine(ids, nicks, std::vector<bool>(seats, true), seats, seed);
  e->deal();
  return e;
}

class MatchChecker {
 public:
  MatchChecker(const Engine& e, std::size_t deckSize) : e_(e), deckSize_(deckSize) {}

  // "" when the position holds together, else the first fault found. The
  // view of the next viewer in turn is checked, or of all when `allViews`.
  std::string fault(bool allViews = false) {
    if (e_.cards.size() != deckSize_) return "the match owns " + std::to_string(e_.cards.size()) + " cards";
    if (std::string f = testing::cardPlacementFault(e_); !f.empty()) return f;
    if (e_.turnID < lastTurnID_) return "turn id went back";
    lastTurnID_ = e_.turnID;
    const std::size_t viewers = e_.players.size() + 1;
    for (std::size_t i = 0; i < (allViews ? viewers : 1); ++i) {
      std::size_t v = nextViewer_++ % viewers;
      std::string id = v < e_.players.size() ? e_.players[v].id : "spectator";
      if (std::string leak = testing::viewLeak(e_, id, snapshot(e_, id)); !leak.empty()) return leak;
    }
    return "";
  }

 private:
  const Engine& e_;
  std::size_t deckSize_;
  std::int64_t lastTurnID_ = 0;
  std::size_t nextViewer_ = 0;
};

// One move or one round of answers by bots; "" or the refusal. Notes the
// card of every effect answered in `effectsSeen`.
std::string step(Engine& e, std::set<std::string>& effectsSeen) {
  if (!e.isEffectResolving()) return testing::botMove(e);
  effectsSeen.insert(e.effect->cardTypeID);
  std::vector<std::string> asked = testing::askedPlayers(e);
  if (asked.empty()) return "an open effect asks nobody";
  for (const std::string& id : asked) {
    // An earlier answer of this round may have closed the effect.
    if (!e.effectNeedsResponseFrom(id)) continue;
    if (std::string fault = testing::botAnswer(e, id); !fault.empty()) return fault;
  }
  return "";
}

// The settlement agrees with the final position and with its own rules.
std::string settlementFault(const Engine& e, const Json& r) {
  const Json& harmony = r.at("harmony");
  std::int64_t total = 0;
  for (const Card* c : e.harmonyZone) total += c->mp;
  if (harmony.at("total_mp") != total || harmony.at("success") != (total >= e.harmonyTarget))
    return "harmony";
  if (harmony.at("cards").is_null() != e.harmonyZone.empty()) return "harmony cards";

  const Json& challenge = r.at("challenge");
  if (challenge.at("per_player").size() != e.players.size()) return "per_player";
  std::int64_t maxMP = challenge.at("max_mp").get<std::int64_t>();
  for (const auto& id : challenge.at("imprisoned")) {
    auto it = std::find_if(challenge["per_player"].begin(), challenge["per_player"].end(),
                           [&](const Json& p) { return p["player_id"] == id; });
    if (it == challenge["per_player"].end() || (*it)["total_mp"] != maxMP || maxMP <= 0) return "imprisoned";
  }

  const Json& victory = r.at("victory");
  std::size_t holders =
      std::count_if(e.players.begin(), e.players.end(), [](const PlayerState& p) { return !p.hand.empty(); });
  if (victory.at("checks").size() != holders) return "checks";
  const Json& winners = victory.at("winners");
  if (!winners.is_array()) return "winners must be a list";
  bool decided = victory.at("end_type") == "normal";
  if (decided != !winners.empty() || decided != victory.contains("winning_priority")) return "end_type";
  if (!decided && victory.at("end_type") != "all_dead") return "end_type value";
  for (const auto& w : winners) {
    if (w.at("met") != true || w.at("priority") != victory.at("winning_priority")) return "winner";
  }
  return "";
}

class BotMatchProperty : public ::testing::TestWithParam<int> {};

TEST_P(BotMatchProperty, EveryMatchHoldsTogetherAndEnds) {
  const int seats = GetParam();
  int longest = 0;
  std::set<std::string> effectsSeen;
  const std::uint64_t seeds = seedsPerCount();
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto e = botMatch(seats, seed);
    MatchChecker checker(*e, kDeckSize.at(seats));
    ASSERT_EQ(checker.fault(true), "") << "after the deal";
    int steps = 0;
    while (e->phase != Phase::AllExited) {
      ASSERT_LT(++steps, kMaxSteps) << "the match does not end";
      ASSERT_EQ(step(*e, effectsSeen), "") << "step " << steps;
      ASSERT_EQ(checker.fault(), "") << "step " << steps;
    }
    ASSERT_EQ(checker.fault(true), "") << "at the end";
    longest = std::max(longest, steps);
    EXPECT_EQ(e->turnPhase, TurnPhase::None);
    for (const PlayerState& p : e->players) EXPECT_LE(p.hand.size(), 1u) << p.id << " left play with more";

    Json result = util::decode(settlementMessage(runSettlement(*e)))["payload"];
    ASSERT_EQ(settlementFault(*e, result), "") << util::encode(result);
  }
  RecordProperty("longest_match_steps", longest);

  // The run is only worth something if the bots reached every effect the
  // deck of this player count can open.
  std::set<std::string> interactive;
  auto dealt = botMatch(seats, 1);
  for (const auto& owned : dealt->cards) {
    if (owned->typeID != kStudentCouncilPresident && owned->typeID != kAlien && owned->typeID != kCulprit) {
      interactive.insert(owned->typeID);
    }
  }
  EXPECT_EQ(effectsSeen, interactive);
}

INSTANTIATE_TEST_SUITE_P(PlayerCounts, BotMatchProperty, ::testing::Values(3, 4, 5, 6, 7),
                         [](const auto& info) { return std::to_string(info.param) + "_players"; });

}  // namespace
}  // namespace quorlane::game
