/*
 * Checks the latency histogram and the Results that carry it between workers. Samples are recorded
 * one by one and read back as nearest-rank percentiles, exact for the small values here and within
 * one percent for large ones. Merging, and a trip through JSON text, must give the same figures as
 * recording everything in one place.
 */
#include <gtest/gtest.h>

#include "core/histogram.hpp"
#include "core/results.hpp"

namespace quorlane::load {
namespace {

LatencyHistogram of(std::initializer_list<std::uint64_t> values) {
  LatencyHistogram h;
  for (auto v : values) h.record(v);
  return h;
}

// Both ends are included. The end must be below the largest 64-bit value, or the loop counter
// would wrap and never pass it.
LatencyHistogram range(std::uint64_t from, std::uint64_t to) {
  LatencyHistogram h;
  for (auto v = from; v <= to; ++v) h.record(v);
  return h;
}

TEST(LatencyHistogramTest, NearestRankPercentilesOfSmallExactValues) {
  struct Case {
    const char* name;
    LatencyHistogram h;
    double p;
    std::uint64_t expected;
  };
  // The rank is the percentage of the sample count, rounded up: 50 % of 3 is 1.5, so the second
  // value, and 75 % of 4 is the third, 30. For 99.9 % of 1000 the rank must be exactly 999; a
  // rounding error upwards would give 1000.
  const Case cases[] = {
      {"empty", LatencyHistogram{}, 50, 0},
      {"one sample", of({7}), 99.9, 7},
      {"1..100 median", range(1, 100), 50, 50},
      {"1..100 p99", range(1, 100), 99, 99},
      {"1..100 p99.9 is the largest", range(1, 100), 99.9, 100},
      {"1..1000 p99.9", range(1, 1000), 99.9, 999},
      {"rank rounds up", of({1, 2, 3}), 50, 2},
      {"order does not matter", of({30, 10, 20, 40}), 75, 30},
      {"p100 is the max", of({3, 1, 2}), 100, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.h.percentile(c.p), c.expected) << c.name;
  }
}

TEST(LatencyHistogramTest, LargeValuesKeepWithinOnePercentAndNeverExceedTheMax) {
  for (std::uint64_t v : {300ull, 1'000'000ull, 2'718'281ull, 5'000'000'000ull, 1ull << 50}) {
    LatencyHistogram h;
    h.record(v);
    // Integer division, so 300 is paired with 301. Of two samples the median is the lower one,
    // reported at most one percent too high.
    h.record(v + v / 200);  // 0.5 % apart: may share a bucket
    auto p50 = h.percentile(50);
    EXPECT_GE(p50, v) << v;
    EXPECT_LE(static_cast<double>(p50), static_cast<double>(v) * 1.01) << v;
    EXPECT_EQ(h.percentile(100), v + v / 200) << v;
    EXPECT_EQ(h.min(), v);
  }
  // A million slow samples and one fast one: the tail is the slow one.
  LatencyHistogram h;
  // Of 1000 samples, rank 999 is still one of the 1'000'000 group, so the single 9'000'000 shows
  // up only as the maximum.
  for (int i = 0; i < 999; ++i) h.record(1'000'000);
  h.record(9'000'000);
  EXPECT_LE(h.percentile(99.9), 1'010'000u);
  EXPECT_EQ(h.max(), 9'000'000u);
}

TEST(LatencyHistogramTest, MergeAndJsonRoundTripGiveTheSameDistribution) {
  auto a = range(1, 500);
  // The ranges overlap from 400 to 500, so those values must count twice after the merge: 500 +
  // 4601 = 5101 samples.
  auto b = range(400, 5000);
  LatencyHistogram merged = a;
  merged.merge(b);
  auto all = range(1, 500);
  for (std::uint64_t v = 400; v <= 5000; ++v) all.record(v);
  auto back = LatencyHistogram::fromJson(util::decode(util::encode(merged.toJson())));
  for (double p : {1.0, 50.0, 90.0, 99.0, 99.9, 100.0}) {
    EXPECT_EQ(merged.percentile(p), all.percentile(p)) << p;
    EXPECT_EQ(back.percentile(p), all.percentile(p)) << p;
  }
  EXPECT_EQ(back.count(), all.count());
  EXPECT_EQ(back.min(), 1u);
  EXPECT_EQ(back.max(), 5000u);
}

TEST(ResultsTest, WorkersAddUpThroughTheirJsonLines) {
  Results a;
  a.add("round_trips", 10);
  a.error(err::kMissingReply, 2);
  a.latencies["rtt"].record(100);
  Results b;
  b.add("round_trips", 5);
  b.error(err::kMissingReply);
  b.error(err::kWrongType);
  b.error(err::kLostChat, 0);  // nothing lost is no error
  b.latencies["rtt"].record(300);

  Results total;
  total.merge(Results::fromJson(util::decode(util::encode(a.toJson()))));
  total.merge(Results::fromJson(util::decode(util::encode(b.toJson()))));
  EXPECT_EQ(total.counter("round_trips"), 15u);
  EXPECT_EQ(total.errorCount(), 4u);
  // An error added zero times must not even leave a key, because other tests compare the whole
  // error map.
  EXPECT_EQ(total.errors.count(err::kLostChat), 0u);
  EXPECT_EQ(total.latencies["rtt"].count(), 2u);
  EXPECT_EQ(total.latencies["rtt"].max(), 300u);
}

}  // namespace
}  // namespace quorlane::load
