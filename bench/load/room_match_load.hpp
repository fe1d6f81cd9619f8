#pragma once
// The room-matches load of one process: R rooms of three scripted humans,
// made as players make them ("create_room" with three seats, "join_room"),
// with no bot. Everybody sets ready, the host starts the match, each player
// plays its turns and answers its prompts as soon as they arrive, and at
// the end everybody sets ready again and the host starts the next match.
// Given the URLs of several instances of a cluster, the members of each room
// are spread over them (the host on the room's own instance), so that every
// room has players on two instances; with one URL it is the same load on one
// instance. A probe watches every instance: one that drops its connections
// or stops answering cuts the rooms with players there (they are let go,
// and counted), and the others play on.

#include <memory>
#include <vector>

#include "core/results.hpp"
#include "options.hpp"
#include "workers.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

class RoomMatchLoad {
 public:
  static constexpr std::size_t kSeats = 3;

  // The rooms of `share`, on `options.threads` io threads of this process;
  // one target per instance.
  RoomMatchLoad(const Options& options, const std::vector<Target>& instances, const Share& share);
  ~RoomMatchLoad();
  RoomMatchLoad(const RoomMatchLoad&) = delete;
  RoomMatchLoad& operator=(const RoomMatchLoad&) = delete;

  // Connects every player, makes the rooms and waits (bounded) until every
  // player has its seat.
  void seat();
  // Every room starts playing; from here matches are counted.
  void start();
  // While marked, move latencies are also kept apart (as
  // MatchLoad::kMarkedLatency).
  void mark(bool on);
  // No new match is started; running ones are played to their end (bounded),
  // the connections are closed and the results added up, with the time from
  // `start` to the last match's end as "window_ns".
  Results finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorlane::load
