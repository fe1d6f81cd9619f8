// room-matches: R rooms of three scripted humans, made with "create_room"
// and "join_room", play matches for the duration: all set ready, the host
// starts, every player plays its turns and answers its prompts as soon as
// they arrive, and the next match starts when one ends; then every running
// match is played to its end. Reports matches completed per minute and the
// latency from a move to the view that shows it (with --warmup S also after
// the first S seconds alone). Given the URLs of a cluster's instances,
// every room has players on two of them; with one URL it is the same load
// on one instance, to compare against. An instance that drops its
// connections or stops answering cuts the rooms with players there; the run
// still ends at its duration and says what was lost.

#include <algorithm>
#include <thread>

#include "core/match_player.hpp"
#include "instance_probe.hpp"
#include "match_load.hpp"
#include "report.hpp"
#include "room_match_load.hpp"
#include "scenarios.hpp"

namespace quorlane::load {

int runRoomMatches(const Options& options, const std::vector<Target>& targets) {
  Options o = options;
  double duration = o.duration > 0 ? o.duration : 60;
  double warmup = std::clamp(o.warmup, 0.0, duration);
  auto connections = o.rooms * RoomMatchLoad::kSeats;
  auto workerCount = workersFor(o, connections);
  Workers workers(workerCount, o.rooms, [&](const Share& share, WorkerChannel&) {
    RoomMatchLoad load(o, targets, share);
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
  Report report("room-matches", setupText(o, connections, workerCount, true));
  report.count("rooms of 3 humans", "rooms", o.rooms);
  report.count("instances", "instances", targets.size());
  report.count("join retries", "join_retries", results.counter("join_retries"));
  report.count("matches completed", "matches_completed", results.counter("matches_completed"));
  report.rate("matches completed/min", "matches_per_min",
              window > 0 ? static_cast<double>(results.counter("matches_completed")) * 60 / window : 0);
  report.count("human moves", "moves", results.counter("moves"));
  report.latency("move to state_snapshot", "move_to_snapshot", results.latencies[MatchPlayer::kMoveLatency]);
  if (warmup > 0) {
    report.latency("move to state_snapshot after the warm-up", "move_to_snapshot_after_warmup",
                   results.latencies[MatchLoad::kMarkedLatency]);
  }
  // An instance that closed its players' connections or stopped answering
  // cuts every room with a player there; the run goes on with the others.
  reportDroppedInstances(report, results, targets.size(), "players", true);
  return report.print(results);
}

}  // namespace quorlane::load
