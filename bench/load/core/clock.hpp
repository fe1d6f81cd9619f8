#pragma once
// One clock for every latency: steady_clock is CLOCK_MONOTONIC on Linux,
// shared by all processes of the machine, so a time stamp written by one
// worker process can be compared with another's arrival time.

#include <chrono>
#include <cstdint>

namespace quorlane::load {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

inline std::uint64_t nanosSince(TimePoint from, TimePoint to) {
  return to <= from ? 0 : static_cast<std::uint64_t>((to - from).count());
}

}  // namespace quorlane::load
