#pragma once
// Latency histogram: log-linear buckets (128 linear steps per power of two),
// so every recorded value is kept to within 1 % while memory stays fixed and
// histograms from many threads and processes add up exactly.

#include <cstdint>
#include <vector>

#include "util/json.hpp"

namespace quorlane::load {

class LatencyHistogram {
 public:
  void record(std::uint64_t value);
  void merge(const LatencyHistogram& other);

  std::uint64_t count() const { return count_; }
  std::uint64_t min() const { return count_ == 0 ? 0 : min_; }
  std::uint64_t max() const { return max_; }
  // Nearest-rank percentile (p in (0, 100]): the smallest recorded value
  // that at least p % of the samples do not exceed, given as the upper edge
  // of its bucket (never above the largest sample). 0 when empty.
  std::uint64_t percentile(double p) const;

  // Only the non-empty buckets, as [[index, count], ...].
  util::Json toJson() const;
  static LatencyHistogram fromJson(const util::Json& j);

 private:
  static std::size_t bucketOf(std::uint64_t value);
  static std::uint64_t upperEdge(std::size_t bucket);

  std::vector<std::uint64_t> counts_;
  std::uint64_t count_ = 0;
  std::uint64_t min_ = 0;
  std::uint64_t max_ = 0;
};

}  // namespace quorlane::load
