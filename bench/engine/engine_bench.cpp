// The engine's two hot paths under bots: a whole match from the deal to the
// settlement, and one player's view of a running match on the wire. Both
// run on one fixed seed, so every run plays the same match. The view is also
// timed in its two halves (building, encoding), and the settlement alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "game/bot.hpp"
#include "game/engine.hpp"
#include "game/settlement.hpp"
#include "game/snapshot.hpp"
#include "util/json.hpp"

namespace {

using namespace quorlane;

constexpr std::uint64_t kSeed = 20240607;
constexpr int kSeats = 6;

std::unique_ptr<game::Engine> dealtMatch() {
  std::vector<std::string> ids, nicks;
  for (int i = 0; i < kSeats; ++i) {
    ids.push_back("bot_BENCH1_" + std::to_string(i));
    nicks.push_back("机器人" + std::to_string(i + 1));
  }
  auto e = game::NewEngine(ids, nicks, std::vector<bool>(kSeats, true), kSeats, kSeed);
  e->Deal();
  return e;
}

// One bot move, or one answer from every player the open effect waits for.
// False when the bots are stuck (which a sound match never is).
bool botStep(game::Engine& e) {
  if (e.IsEffectResolving()) {
    for (std::size_t i = 0; i < e.Players.size() && e.IsEffectResolving(); ++i) {
      const std::string id = e.Players[i].ID;
      if (!e.EffectNeedsResponseFrom(id)) continue;
      if (e.HandleEffectResponse(id, game::BotAutoEffectResponse(e, id))) return false;
    }
    return true;
  }
  const game::PlayerState* p = e.CurrentPlayer();
  if (p == nullptr) return false;
  const std::string id = p->ID;
  game::BotAction move = game::BotAutoPlay(e, id);
  return !move.Action.empty() && !e.ConfirmAction(id, move.Action, move.Target);
}

void WholeBotMatch(benchmark::State& state) {
  std::int64_t steps = 0;
  for (auto _ : state) {
    auto e = dealtMatch();
    while (e->Phase != game::kPhaseAllExited) {
      if (!botStep(*e)) {
        state.SkipWithError("bots are stuck");
        return;
      }
      ++steps;
    }
    benchmark::DoNotOptimize(game::RunSettlement(*e));
  }
  state.counters["steps_per_match"] =
      benchmark::Counter(static_cast<double>(steps) / static_cast<double>(state.iterations()));
}
BENCHMARK(WholeBotMatch)->Unit(benchmark::kMicrosecond);

// About half the cards have been played: a full harmony zone, challenge
// zones and skill zones on the table.
std::unique_ptr<game::Engine> midMatch() {
  auto e = dealtMatch();
  while (e->TurnID < 13 || e->IsEffectResolving()) {
    if (!botStep(*e) || e->Phase == game::kPhaseAllExited) return nullptr;
  }
  return e;
}

void MidMatchSnapshotOnTheWire(benchmark::State& state) {
  auto e = midMatch();
  if (!e) return state.SkipWithError("match ended before mid-match");
  const std::string viewer = e->Players[2].ID;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string wire = util::encode(game::Snapshot(*e, viewer));
    bytes = wire.size();
    benchmark::DoNotOptimize(wire);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(MidMatchSnapshotOnTheWire)->Unit(benchmark::kMicrosecond);

// The two halves of the above, to see where the time goes.
void MidMatchSnapshotBuildOnly(benchmark::State& state) {
  auto e = midMatch();
  if (!e) return state.SkipWithError("match ended before mid-match");
  const std::string viewer = e->Players[2].ID;
  for (auto _ : state) benchmark::DoNotOptimize(game::Snapshot(*e, viewer));
}
BENCHMARK(MidMatchSnapshotBuildOnly)->Unit(benchmark::kMicrosecond);

void MidMatchSnapshotEncodeOnly(benchmark::State& state) {
  auto e = midMatch();
  if (!e) return state.SkipWithError("match ended before mid-match");
  const util::Json view = game::Snapshot(*e, e->Players[2].ID);
  for (auto _ : state) benchmark::DoNotOptimize(util::encode(view));
}
BENCHMARK(MidMatchSnapshotEncodeOnly)->Unit(benchmark::kMicrosecond);

// The settlement of the finished benchmark match on its own.
void SettlementOfAFinishedMatch(benchmark::State& state) {
  auto e = dealtMatch();
  while (e->Phase != game::kPhaseAllExited) {
    if (!botStep(*e)) return state.SkipWithError("bots are stuck");
  }
  for (auto _ : state) benchmark::DoNotOptimize(game::RunSettlement(*e));
  state.counters["bytes"] = static_cast<double>(util::encode(game::RunSettlement(*e)).size());
}
BENCHMARK(SettlementOfAFinishedMatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
