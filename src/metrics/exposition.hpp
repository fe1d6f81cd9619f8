#pragma once
// The whole metrics page: the process's counters, the figures read live
// from the rooms and connections, and the process's own figures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane::metrics {

// Read from the hub, the room registry and the servers at scrape time.
struct LiveFigures {
  std::uint64_t webSocketConnections = 0;
  std::uint64_t httpConnections = 0;
  std::uint64_t playersOnline = 0;
  // Rooms by state, the permanent test rooms apart.
  std::uint64_t roomsWaiting = 0;
  std::uint64_t roomsPlaying = 0;
  std::uint64_t testRoomsWaiting = 0;
  std::uint64_t testRoomsPlaying = 0;
  std::uint64_t matchesRunning = 0;
  // Cluster mode only: what the link to the other instances refused of
  // what reached it, and the gaps it found in what they sent.
  struct Cluster {
    std::uint64_t forged = 0;
    std::uint64_t stale = 0;
    std::uint64_t duplicate = 0;
    std::uint64_t gaps = 0;
  };
  std::optional<Cluster> cluster;
};

std::string renderMetrics(const LiveFigures& live, std::string_view version);

}  // namespace quorlane::metrics
