/*
 * Checks the ring that holds the live figures and the sampler that fills it: the ring drops its
 * oldest points when full, and the history adds one at start and one for each timer wait that
 * ends.
 */
#include "admin/live_history.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace quorlane::admin {
namespace {

TEST(LiveRing, KeepsTheLatestHourOldestFirst) {
  LiveRing ring;
  EXPECT_EQ(ring.json(), util::Json::array());
  const std::int64_t total = LiveRing::kCapacity + 5;
  for (std::int64_t i = 0; i < total; ++i) ring.add({1000 + i, i, i % 3});
  auto points = ring.points();
  ASSERT_EQ(points.size(), LiveRing::kCapacity);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Five points more than fit were added, so index 0 must hold online 5.
    std::int64_t expected =
        total - static_cast<std::int64_t>(LiveRing::kCapacity) + static_cast<std::int64_t>(i);
    ASSERT_EQ(points[i].online, expected) << i;
    EXPECT_EQ(points[i].at, 1000 + expected);
    EXPECT_EQ(points[i].matches, expected % 3);
  }
  // The last online value is kCapacity + 4, so the literal 1 for matches holds just while
  // kCapacity is a multiple of 3.
  EXPECT_EQ(ring.json().back(),
            (util::Json{{"at", 1000 + total - 1}, {"online", total - 1}, {"matches", 1}}));
}

TEST(LiveHistory, SamplesAtStartThenOnTheTimerUntilStopped) {
  boost::asio::io_context io;
  std::int64_t calls = 0;
  LiveHistory history(
      io,
      [&calls] {
        // Online is the number of the sample, so a point shows which call made it.
        return LiveHistory::Counts{++calls, 7};
      },
      std::chrono::milliseconds(1));
  auto ring = history.ring();
  history.start();
  ASSERT_EQ(ring->points().size(), 1u);
  EXPECT_EQ(ring->points()[0].online, 1);
  EXPECT_EQ(ring->points()[0].matches, 7);
  // Each wait that ends takes one point.
  while (ring->points().size() < 3) ASSERT_EQ(io.run_one(), 1u);
  history.stop();
  // The cancelled wait is the io context's last work: run returns, and no
  // point is added by it.
  io.run();
  EXPECT_EQ(ring->points().size(), 3u);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace quorlane::admin
