#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "db/executor.hpp"

namespace quorlane::db {
namespace {

// Destruction runs everything posted before it, including work that queued
// tasks post themselves, and all of it off the posting thread.
TEST(Executor, RunsEveryTaskOnItsWorkersBeforeShuttingDown) {
  constexpr int kTasks = 200;
  std::atomic<int> ran{0};
  std::mutex seenMutex;
  std::set<std::thread::id> seen;
  {
    Executor pool(3);
    for (int i = 0; i < kTasks; ++i) {
      pool.post([&] {
        {
          std::lock_guard lock(seenMutex);
          seen.insert(std::this_thread::get_id());
        }
        ++ran;
      });
    }
    pool.post([&] { pool.post([&] { ++ran; }); });
  }
  EXPECT_EQ(ran.load(), kTasks + 1);
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
  EXPECT_LE(seen.size(), 3u);
}

}  // namespace
}  // namespace quorlane::db
