// matches: M bot rooms ("create_bot_room", 3 to 6 players in turn), each
// with one scripted human that starts a match, plays its turns and answers
// its prompts as soon as they arrive, and starts the next match when one
// ends, for the duration; then every running match is played to its end.
// Reports matches completed per minute and the latency from a move to the
// view that shows it; with --warmup S also that latency after the first S
// seconds alone, without the burst of every room starting its first match
// at once.

#include <algorithm>
#include <thread>

#include "core/match_player.hpp"
#include "match_load.hpp"
#include "report.hpp"
#include "scenarios.hpp"

namespace quorlane::load {

int runMatches(const Options& options, const Target& target) {
  Options o = options;
  if (o.matches == 0) o.matches = 500;
  double duration = o.duration > 0 ? o.duration : 60;
  double warmup = std::clamp(o.warmup, 0.0, duration);
  auto workerCount = workersFor(o, o.matches);
  Workers workers(workerCount, o.matches, [&](const Share& share, WorkerChannel&) {
    MatchLoad load(o, target, share);
    load.seat();
    load.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    if (warmup > 0) load.mark(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(duration - warmup));
    return load.finish();
  });
  Results results = workers.collect(nullptr);

  double window = static_cast<double>(results.counter("window_ns")) / 1e9 /
                  static_cast<double>(std::max<std::uint64_t>(1, results.counter("workers")));
  Report report("matches", setupText(o, o.matches, workerCount));
  report.count("bot rooms (3-6 players)", "rooms", o.matches);
  report.count("matches completed", "matches_completed", results.counter("matches_completed"));
  report.rate("matches completed/min", "matches_per_min",
              window > 0 ? static_cast<double>(results.counter("matches_completed")) * 60 / window : 0);
  report.count("human moves", "moves", results.counter("moves"));
  report.latency("move to state_snapshot", "move_to_snapshot", results.latencies[MatchPlayer::kMoveLatency]);
  if (warmup > 0) {
    report.latency("move to state_snapshot after the warm-up", "move_to_snapshot_after_warmup",
                   results.latencies[MatchLoad::kMarkedLatency]);
  }
  return report.print(results);
}

}  // namespace quorlane::load
