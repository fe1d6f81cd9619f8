// The engine's two hot paths under bots: a whole match from the deal to the
// settlement message, and one player's view of a running match on the wire.
// Both run on one fixed seed, so every run plays the same match. The view is
// also timed the way it is made as Json (whole, and in its two halves:
// building, encoding), and the settlement alone.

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
  auto e = game::newEngine(ids, nicks, std::vector<bool>(kSeats, true), kSeats, kSeed);
  e->deal();
  return e;
}

// One bot move, or one answer from every player the open effect waits for.
// False when the bots are stuck (which a sound match never is).
bool botStep(game::Engine& e) {
  if (e.isEffectResolving()) {
    for (std::size_t i = 0; i < e.players.size() && e.isEffectResolving(); ++i) {
      const std::string id = e.players[i].id;
      if (!e.effectNeedsResponseFrom(id)) continue;
      if (e.handleEffectResponse(id, game::botAutoEffectResponse(e, id))) return false;
    }
    return true;
  }
  const game::PlayerState* p = e.currentPlayer();
  if (p == nullptr) return false;
  const std::string id = p->id;
  game::BotAction move = game::botAutoPlay(e, id);
  return !move.action.empty() && !e.confirmAction(id, move.action, move.target);
}

void wholeBotMatch(benchmark::State& state) {
  std::int64_t steps = 0;
  for (auto _ : state) {
    auto e = dealtMatch();
    while (e->phase != game::Phase::AllExited) {
      if (!botStep(*e)) {
        state.SkipWithError("bots are stuck");
        return;
      }
      ++steps;
    }
    benchmark::DoNotOptimize(game::settlementMessage(game::runSettlement(*e)));
  }
  state.counters["steps_per_match"] =
      benchmark::Counter(static_cast<double>(steps) / static_cast<double>(state.iterations()));
}
BENCHMARK(wholeBotMatch)->Unit(benchmark::kMicrosecond);

// About half the cards have been played: a full harmony zone, challenge
// zones and skill zones on the table.
std::unique_ptr<game::Engine> midMatch() {
  auto e = dealtMatch();
  while (e->turnID < 13 || e->isEffectResolving()) {
    if (!botStep(*e) || e->phase == game::Phase::AllExited) return nullptr;
  }
  return e;
}

void midMatchSnapshotOnTheWire(benchmark::State& state) {
  auto e = midMatch();
  if (!e) return state.SkipWithError("match ended before mid-match");
  const std::string viewer = e->players[2].id;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string wire = game::snapshotMessage(*e, viewer);
    bytes = wire.size();
    benchmark::DoNotOptimize(wire);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(midMatchSnapshotOnTheWire)->Unit(benchmark::kMicrosecond);

// The view as it was sent before it was written straight to the wire (and as
// the rejoin path still makes it): built as Json, then encoded. The envelope
// around it is left out, so the figure is if anything low for that path.
void midMatchSnapshotJsonBuildAndEncode(benchmark::State& state) {
  auto e = midMatch();
  if (!e) return state.SkipWithError("match ended before mid-match");
  const std::string viewer = e->players[2].id;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string wire = util::encode(game::snapshot(*e, viewer));
    bytes = wire.size();
    benchmark::DoNotOptimize(wire);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(midMatchSnapshotJsonBuildAndEncode)->Unit(benchmark::kMicrosecond);

// The two halves of the Json path, to see where its time goes.
void midMatchSnapshotBuildOnly(benchmark::State& state) {
  auto e = midMatch();
  if (!e) return state.SkipWithError("match ended before mid-match");
  const std::string viewer = e->players[2].id;
  for (auto _ : state) benchmark::DoNotOptimize(game::snapshot(*e, viewer));
}
BENCHMARK(midMatchSnapshotBuildOnly)->Unit(benchmark::kMicrosecond);

void midMatchSnapshotEncodeOnly(benchmark::State& state) {
  auto e = midMatch();
  if (!e) return state.SkipWithError("match ended before mid-match");
  const util::Json view = game::snapshot(*e, e->players[2].id);
  for (auto _ : state) benchmark::DoNotOptimize(util::encode(view));
}
BENCHMARK(midMatchSnapshotEncodeOnly)->Unit(benchmark::kMicrosecond);

// The settlement of the finished benchmark match on its own: scored and
// written as the message everybody receives.
void settlementOfAFinishedMatch(benchmark::State& state) {
  auto e = dealtMatch();
  while (e->phase != game::Phase::AllExited) {
    if (!botStep(*e)) return state.SkipWithError("bots are stuck");
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string wire = game::settlementMessage(game::runSettlement(*e));
    bytes = wire.size();
    benchmark::DoNotOptimize(wire);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(settlementOfAFinishedMatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
