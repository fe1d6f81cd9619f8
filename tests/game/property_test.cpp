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

#include "game/bot.hpp"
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
  auto e = NewEngine(ids, nicks, std::vector<bool>(seats, true), seats, seed);
  e->Deal();
  return e;
}

class MatchChecker {
 public:
  MatchChecker(const Engine& e, std::size_t deckSize) : e_(e), deckSize_(deckSize) {}

  // "" when the position holds together, else the first fault found. The
  // view of the next viewer in turn is checked, or of all when `allViews`.
  std::string fault(bool allViews = false) {
    if (e_.Cards.size() != deckSize_) return "the match owns " + std::to_string(e_.Cards.size()) + " cards";
    if (std::string f = testing::cardPlacementFault(e_); !f.empty()) return f;
    if (e_.TurnID < lastTurnID_) return "turn id went back";
    lastTurnID_ = e_.TurnID;
    const std::size_t viewers = e_.Players.size() + 1;
    for (std::size_t i = 0; i < (allViews ? viewers : 1); ++i) {
      std::size_t v = nextViewer_++ % viewers;
      std::string id = v < e_.Players.size() ? e_.Players[v].ID : "spectator";
      if (std::string leak = testing::viewLeak(e_, id, Snapshot(e_, id)); !leak.empty()) return leak;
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
  if (e.IsEffectResolving()) {
    effectsSeen.insert(e.Effect->CardTypeID);
    std::vector<std::string> asked;
    for (const PlayerState& p : e.Players) {
      if (e.EffectNeedsResponseFrom(p.ID)) asked.push_back(p.ID);
    }
    if (asked.empty()) return "an open effect asks nobody";
    for (const std::string& id : asked) {
      // An earlier answer of this round may have closed the effect.
      if (!e.EffectNeedsResponseFrom(id)) continue;
      Json answer = BotAutoEffectResponse(e, id);
      if (answer.is_null()) return "no answer for " + id;
      if (auto err = e.HandleEffectResponse(id, answer)) return err->message + " to " + util::encode(answer);
    }
    return "";
  }
  const PlayerState* p = e.CurrentPlayer();
  if (p == nullptr) return "no current player";
  std::string id = p->ID;
  BotAction move = BotAutoPlay(e, id);
  if (move.Action.empty()) return id + " has no move in " + e.TurnPhase;
  if (auto err = e.ConfirmAction(id, move.Action, move.Target)) return err->message + " to " + move.Action;
  return "";
}

// The settlement agrees with the final position and with its own rules.
std::string settlementFault(const Engine& e, const Json& r) {
  const Json& harmony = r.at("harmony");
  std::int64_t total = 0;
  for (const Card* c : e.HarmonyZone) total += c->MP;
  if (harmony.at("total_mp") != total || harmony.at("success") != (total >= e.HarmonyTarget)) return "harmony";
  if (harmony.at("cards").is_null() != e.HarmonyZone.empty()) return "harmony cards";

  const Json& challenge = r.at("challenge");
  if (challenge.at("per_player").size() != e.Players.size()) return "per_player";
  std::int64_t maxMP = challenge.at("max_mp").get<std::int64_t>();
  for (const auto& id : challenge.at("imprisoned")) {
    auto it = std::find_if(challenge["per_player"].begin(), challenge["per_player"].end(),
                           [&](const Json& p) { return p["player_id"] == id; });
    if (it == challenge["per_player"].end() || (*it)["total_mp"] != maxMP || maxMP <= 0) return "imprisoned";
  }

  const Json& victory = r.at("victory");
  std::size_t holders = std::count_if(e.Players.begin(), e.Players.end(), [](const PlayerState& p) {
    return !p.Hand.empty();
  });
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
    while (e->Phase != kPhaseAllExited) {
      ASSERT_LT(++steps, kMaxSteps) << "the match does not end";
      ASSERT_EQ(step(*e, effectsSeen), "") << "step " << steps;
      ASSERT_EQ(checker.fault(), "") << "step " << steps;
    }
    ASSERT_EQ(checker.fault(true), "") << "at the end";
    longest = std::max(longest, steps);
    EXPECT_EQ(e->TurnPhase, "");
    for (const PlayerState& p : e->Players) EXPECT_LE(p.Hand.size(), 1u) << p.ID << " left play with more";

    Json result = RunSettlement(*e);
    ASSERT_EQ(settlementFault(*e, result), "") << util::encode(result);
  }
  RecordProperty("longest_match_steps", longest);

  // The run is only worth something if the bots reached every effect the
  // deck of this player count can open.
  std::set<std::string> interactive;
  auto dealt = botMatch(seats, 1);
  for (const auto& owned : dealt->Cards) {
    if (owned->TypeID != kStudentCouncilPresident && owned->TypeID != kAlien && owned->TypeID != kCulprit) {
      interactive.insert(owned->TypeID);
    }
  }
  EXPECT_EQ(effectsSeen, interactive);
}

INSTANTIATE_TEST_SUITE_P(PlayerCounts, BotMatchProperty, ::testing::Values(3, 4, 5, 6, 7),
                         [](const auto& info) { return std::to_string(info.param) + "_players"; });

}  // namespace
}  // namespace quorlane::game
