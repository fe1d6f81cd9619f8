#pragma once
// A test's freeze of a link's threads (LinkTesting::pause): until the
// moment it names, neither thread renews, sends, reads nor hands anything
// on, as if the process had been stopped.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quorlane::cluster {

class Freeze {
 public:
  using Clock = std::chrono::steady_clock;

  void until(Clock::time_point end) { end_.store(end.time_since_epoch().count(), std::memory_order_release); }

  // How long the freeze still lasts; zero or less when there is none.
  std::chrono::milliseconds left() const {
    auto end = Clock::time_point(Clock::duration(end_.load(std::memory_order_acquire)));
    return std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
  }

 private:
  std::atomic<Clock::rep> end_{0};
};

}  // namespace quorlane::cluster
