#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/instance_watch.hpp"
#include "test_time.hpp"

namespace quorlane::load {
namespace {

using std::chrono::milliseconds;
using Dropped = std::vector<std::size_t>;

constexpr int kMs = 1'000;  // microseconds of the timeline

TEST(InstanceWatchTest, AnInstanceIsDroppedOnceItsHeartbeatWentUnansweredPastTheSilence) {
  InstanceWatch watch(2, milliseconds(3'000));
  // Both answer for a while; then instance 1 stops answering.
  for (int t = 0; t < 10'000 * kMs; t += 500 * kMs) {
    watch.sent(0, at(t));
    watch.sent(1, at(t));
    watch.answered(0);
    if (t < 4'000 * kMs) watch.answered(1);
    auto newly = watch.check(at(t + 100 * kMs));
    // Unanswered since 4.0 s: still within the silence at 6.6 s, past it
    // at 7.1 s.
    if (t == 7'000 * kMs) {
      EXPECT_EQ(newly, Dropped{1}) << t;
    } else {
      EXPECT_EQ(newly, Dropped{}) << t;
    }
  }
  EXPECT_FALSE(watch.dropped(0));
  EXPECT_TRUE(watch.dropped(1));
  EXPECT_EQ(watch.droppedCount(), 1U);
}

TEST(InstanceWatchTest, TheSilenceCountsFromTheFirstUnansweredHeartbeatNotTheLastSent) {
  InstanceWatch watch(1, milliseconds(3'000));
  // A probe that sends again while one is in flight (as one whose
  // connection never opened, its heartbeats queued) is judged from the
  // first.
  watch.sent(0, at(0));
  watch.sent(0, at(2'900 * kMs));
  EXPECT_EQ(watch.check(at(3'000 * kMs)), Dropped{});
  EXPECT_EQ(watch.check(at(3'001 * kMs)), Dropped{0});
}

TEST(InstanceWatchTest, AnEndedProbeConnectionDropsItsInstanceAtTheNextCheckAndOnlyOnce) {
  InstanceWatch watch(3);
  watch.sent(2, at(0));
  watch.answered(2);
  watch.lost(2);
  EXPECT_EQ(watch.check(at(1)), Dropped{2});
  // Dropped is for the rest of the run: a later answer does not bring it
  // back, and it is not reported again.
  watch.answered(2);
  EXPECT_EQ(watch.check(at(10'000 * kMs)), Dropped{});
  EXPECT_TRUE(watch.dropped(2));
  // An instance that was never sent a heartbeat is never judged silent.
  EXPECT_FALSE(watch.dropped(0));
  EXPECT_FALSE(watch.dropped(7));
}

}  // namespace
}  // namespace quorlane::load
