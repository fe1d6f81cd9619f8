#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "util/rate_table.hpp"

namespace quorlane::util {
namespace {

using namespace std::chrono_literals;

const RateTable::Clock::time_point kStart = RateTable::Clock::time_point() + 24h;

TEST(RateTable, EachKeyHasItsOwnBucketAndQuietOnesAreForgotten) {
  RateTable t(1, 2, 3);  // one a second, two at once, three keys
  EXPECT_EQ(t.take("a", kStart), 0s);
  EXPECT_EQ(t.take("a", kStart), 0s);
  EXPECT_EQ(t.take("a", kStart + 250ms), 750ms);
  EXPECT_EQ(t.take("b", kStart), 0s);
  EXPECT_EQ(t.take("a", kStart + 1s), 0s);

  // Full: a key whose bucket has filled again goes first; failing that, the
  // one closest to full.
  EXPECT_EQ(t.take("c", kStart + 1s), 0s);
  EXPECT_EQ(t.take("d", kStart + 1s), 0s);  // b is full again: forgotten
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.take("a", kStart + 1s), 1s) << "a kept its own, empty, bucket";
  // None full: the one closest to full (c or d, not a) makes room.
  EXPECT_EQ(t.take("e", kStart + 1s), 0s);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.take("a", kStart + 1s), 1s);
}

TEST(RateTable, RateZeroAdmitsEverythingAndRemembersNothing) {
  RateTable t(0, 1, 3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.take("k" + std::to_string(i % 2), kStart), 0s);
  EXPECT_EQ(t.size(), 0u);
}

}  // namespace
}  // namespace quorlane::util
