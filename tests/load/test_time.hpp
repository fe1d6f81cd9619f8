#pragma once
// Instants for the load tool's checks, written as microseconds after a
// fixed origin so that a test reads as a timeline.

#include <chrono>

#include "core/clock.hpp"

namespace quorlane::load {

inline TimePoint at(int us) { return TimePoint(std::chrono::microseconds(1'000'000 + us)); }

}  // namespace quorlane::load
