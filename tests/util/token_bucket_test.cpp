#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "util/token_bucket.hpp"

namespace quorlane::util {
namespace {

// `times` events at `ms` after the start, each expected to be admitted or
// not, with the refusals counted since the bucket was last full after them.
struct Event {
  int ms;
  bool admitted;
  std::uint64_t refused;
  int times = 1;
};

struct Case {
  const char* name;
  double rate;
  double burst;
  std::vector<Event> events;
};

TEST(TokenBucket, AdmitsAtItsRateWithBurstsAndCountsRefusals) {
  const std::vector<Case> cases = {
      {"a full bucket admits its burst at once, then refuses",
       10,
       3,
       {{0, true, 0, 3}, {0, false, 1}, {0, false, 2}}},
      {"tokens come back at the rate",
       10,
       3,
       {{0, true, 0, 3}, {50, false, 1}, {150, true, 1}, {160, false, 2}, {260, true, 2}}},
      {"a long pause saves no more than the burst",
       10,
       2,
       {{0, true, 0, 2}, {60000, true, 0, 2}, {60000, false, 1}}},
      {"refusals add up while over the rate and start over once the bucket is full",
       10,
       2,
       {{0, true, 0, 2},
        {0, false, 1},
        {0, false, 2},
        {150, true, 2},
        {150, false, 3},
        {1000, true, 0},
        {1000, true, 0},
        {1000, false, 1}}},
      {"a zero rate admits everything", 0, 0, {{0, true, 0, 1000}}},
      {"a burst below one still admits one at a time", 10, 0, {{0, true, 0}, {0, false, 1}, {150, true, 0}}},
      {"a token's time that is no whole number of ticks does not drift",
       3,
       1,
       {{0, true, 0}, {0, false, 1}, {333, false, 2}, {334, true, 0}, {667, false, 1}, {668, true, 0}}},
      {"a rate too slow ever to give a token back", 1e-30, 2, {{0, true, 0, 2}, {1'000'000, false, 3, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = TokenBucket::Clock::time_point{} + std::chrono::hours(1);
    const RateLimit limit{c.rate, c.burst};
    TokenBucket bucket(limit, start);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      SCOPED_TRACE("event " + std::to_string(i) + " at " + std::to_string(e.ms) + " ms");
      for (int n = 0; n < e.times; ++n) {
        ASSERT_EQ(bucket.take(limit, start + std::chrono::milliseconds(e.ms)), e.admitted) << "repeat " << n;
      }
      EXPECT_EQ(bucket.refusedSinceFull(), e.refused);
    }
  }
}

// What the tables of buckets ask before they wait or forget a bucket.
TEST(TokenBucket, SaysWhenTheNextTokenComesAndWhenItIsFull) {
  using std::chrono::milliseconds;
  const auto start = TokenBucket::Clock::time_point{} + std::chrono::hours(1);
  const RateLimit limit{10, 3};
  TokenBucket bucket(limit, start);
  EXPECT_TRUE(bucket.fullAt(limit, start));
  EXPECT_EQ(bucket.untilToken(limit, start), TokenBucket::Clock::duration{});
  EXPECT_EQ(bucket.untilFull(limit, start), 0);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bucket.take(limit, start));
  EXPECT_FALSE(bucket.fullAt(limit, start));
  EXPECT_EQ(bucket.untilToken(limit, start), milliseconds(100));
  EXPECT_EQ(bucket.untilToken(limit, start + milliseconds(40)), milliseconds(60));
  EXPECT_EQ(bucket.untilToken(limit, start + milliseconds(100)), TokenBucket::Clock::duration{});
  EXPECT_DOUBLE_EQ(bucket.untilFull(limit, start), 0.3);
  EXPECT_DOUBLE_EQ(bucket.untilFull(limit, start + milliseconds(150)), 0.15);
  EXPECT_FALSE(bucket.fullAt(limit, start + milliseconds(299)));
  EXPECT_TRUE(bucket.fullAt(limit, start + milliseconds(300)));
  EXPECT_EQ(bucket.untilFull(limit, start + milliseconds(400)), 0);

  // Without a rate there is never anything to wait for.
  const RateLimit none{0, 0};
  EXPECT_TRUE(bucket.fullAt(none, start));
  EXPECT_EQ(bucket.untilToken(none, start), TokenBucket::Clock::duration{});
  EXPECT_EQ(bucket.untilFull(none, start), 0);
}

}  // namespace
}  // namespace quorlane::util
