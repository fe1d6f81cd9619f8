#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorlane::util
