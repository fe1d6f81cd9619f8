#include "util/small_mutex.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace quorlane::util {
namespace {

// Threads that keep colliding on the lock: every increment of a plain
// counter survives only if no two of them ever hold it at once, and the
// threads that sleep on it must all be woken again for the run to end.
TEST(SmallMutex, ExcludesAndWakesEveryWaiter) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20'000;
  SmallMutex mu;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard lock(mu);
        long seen = counter;
        // Widens the window another holder would need to break in.
        if (i % 64 == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
}  // namespace quorlane::util
