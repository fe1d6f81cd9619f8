// What keeping a running match costs: writing its record (the engine's and
// the hub's, as text), reading it back, and one save round's transaction on
// disk for many matches. The match is a six-seat bot match halfway through,
// on a fixed seed, so every run measures the same record.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/match_store.hpp"
#include "game/bot.hpp"
#include "game/engine.hpp"
#include "game/engine_record.hpp"
#include "handler/match_record.hpp"
#include "util/json.hpp"

namespace {

using namespace quorlane;

constexpr std::uint64_t kSeed = 20240607;
constexpr int kSeats = 6;
constexpr int kHalfwaySteps = 12;

std::unique_ptr<game::Engine> halfwayMatch() {
  std::vector<std::string> ids, nicks;
  for (int i = 0; i < kSeats; ++i) {
    // Appended piece by piece: g++ 12 reports a chain of + on temporaries
    // as overlapping copies (-Wrestrict) in an optimised build.
    std::string id = std::to_string(i);
    id.append("abcdefghijk");
    ids.push_back(std::move(id));
    std::string nick = "玩家";
    nick.append(std::to_string(i + 1));
    nicks.push_back(std::move(nick));
  }
  auto e = game::newEngine(ids, nicks, std::vector<bool>(kSeats, true), kSeats, kSeed);
  e->deal();
  for (int step = 0; step < kHalfwaySteps && e->phase == game::Phase::Playing; ++step) {
    if (e->isEffectResolving()) {
      for (const auto& p : e->players) {
        if (e->effectNeedsResponseFrom(p.id)) {
          const std::string id = p.id;
          e->handleEffectResponse(id, game::botAutoEffectResponse(*e, id));
          break;
        }
      }
      continue;
    }
    const std::string id = e->currentPlayer()->id;
    auto move = game::botAutoPlay(*e, id);
    e->confirmAction(id, move.action, move.target);
  }
  return e;
}

handler::MatchRecord hubRecord(const game::Engine& e) {
  handler::MatchRecord r;
  r.roomID = "BENCH1";
  r.maxPlayers = kSeats;
  for (const auto& p : e.players) {
    std::string username = "user";
    username.append(p.id);
    r.seats.push_back({p.id, std::move(username), p.nickname, true, false, false, false, false});
  }
  r.turnTimerFor = e.turnID;
  r.turnRemainingMs = 17'000;
  for (int i = 0; i < 40; ++i) r.logHistory.push_back("玩家1 将一张牌放入了调和区");
  return r;
}

void writeEngineRecord(benchmark::State& state) {
  auto e = halfwayMatch();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = game::engineRecord(*e).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(writeEngineRecord)->Unit(benchmark::kMicrosecond);

void writeMatchRecord(benchmark::State& state) {
  auto e = halfwayMatch();
  const handler::MatchRecord r = hubRecord(*e);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = handler::encodeMatchRecord(r, *e);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(writeMatchRecord)->Unit(benchmark::kMicrosecond);

void readMatchRecord(benchmark::State& state) {
  auto e = halfwayMatch();
  const std::string text = handler::encodeMatchRecord(hubRecord(*e), *e);
  for (auto _ : state) {
    auto decoded = handler::decodeMatchRecord(text);
    if (!decoded) state.SkipWithError(decoded.error().message.c_str());
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(readMatchRecord)->Unit(benchmark::kMicrosecond);

// One save round: `range(0)` changed matches written in one transaction,
// synchronously on disk, in a file of the temporary directory.
void saveRound(benchmark::State& state) {
  auto e = halfwayMatch();
  const std::string text = handler::encodeMatchRecord(hubRecord(*e), *e);
  std::string name = "quorlane-match-bench-";
  name.append(std::to_string(::getpid())).append(".db");
  const auto path = std::filesystem::temp_directory_path() / name;
  {
    auto store = db::MatchStore::open(path.string());
    if (!store) {
      state.SkipWithError(store.error().message.c_str());
      return;
    }
    std::vector<db::StoredMatch> put;
    for (int i = 0; i < state.range(0); ++i) put.emplace_back(std::to_string(i), text);
    for (auto _ : state) {
      if (auto err = (*store)->write(put, {})) state.SkipWithError(err->message.c_str());
    }
    state.counters["us_per_match"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}
BENCHMARK(saveRound)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
