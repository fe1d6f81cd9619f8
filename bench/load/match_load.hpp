#pragma once
// The matches load of one process: M bot rooms ("create_bot_room", 3 to 6
// players in turn), each with one scripted human that starts a match, plays
// its turns and answers its prompts as soon as they arrive, and starts the
// next match when one ends. The matches scenario runs it alone; the abuse
// scenario runs it as the normal players beside the attacks.

#include <memory>

#include "core/results.hpp"
#include "options.hpp"
#include "workers.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

class MatchLoad {
 public:
  // The move latencies recorded while marked, kept apart under this name.
  static constexpr const char* kMarkedLatency = "move_to_snapshot_marked";

  // The rooms of `share`, on `options.threads` io threads of this process.
  MatchLoad(const Options& options, const Target& target, const Share& share);
  ~MatchLoad();
  MatchLoad(const MatchLoad&) = delete;
  MatchLoad& operator=(const MatchLoad&) = delete;

  // Connects every player and waits (bounded) until each has its room.
  void seat();
  // Every seated player starts playing; from here matches are counted.
  void start();
  // While marked, move latencies are also kept apart (as
  // "move_to_snapshot_marked"), e.g. for the time an attack runs.
  void mark(bool on);
  // No new match is started; running ones are played to their end (bounded),
  // the connections are closed and the results added up, with the time from
  // `start` to the last match's end as "window_ns".
  Results finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Adds what players recorded while a load was marked to `results`: it counts
// like the rest, and its move latencies are also kept as kMarkedLatency.
void addMarked(Results& results, const Results& marked);

}  // namespace quorlane::load
