#include "histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quorlane::load {

namespace {
constexpr unsigned kSubBits = 7;
constexpr std::uint64_t kSub = 1u << kSubBits;  // 128
}  // namespace

// Values below 256 have a bucket each. Above, a value keeps its top 8 bits:
// with shift = bit width - 8, bucket = 128 * shift + (value >> shift).
std::size_t LatencyHistogram::bucketOf(std::uint64_t value) {
  if (value < 2 * kSub) return static_cast<std::size_t>(value);
  unsigned shift = static_cast<unsigned>(std::bit_width(value)) - (kSubBits + 1);
  return static_cast<std::size_t>(kSub * shift + (value >> shift));
}

std::uint64_t LatencyHistogram::upperEdge(std::size_t bucket) {
  if (bucket < 2 * kSub) return bucket;
  std::uint64_t shift = (bucket - kSub) / kSub;
  std::uint64_t top = bucket - kSub * shift;
  return ((top + 1) << shift) - 1;
}

void LatencyHistogram::record(std::uint64_t value) {
  auto b = bucketOf(value);
  if (b >= counts_.size()) counts_.resize(b + 1, 0);
  ++counts_[b];
  min_ = count_ == 0 ? value : std::min(min_, value);
  max_ = std::max(max_, value);
  ++count_;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
  if (other.count_ == 0) return;
  if (other.counts_.size() > counts_.size()) counts_.resize(other.counts_.size(), 0);
  for (std::size_t i = 0; i < other.counts_.size(); ++i) counts_[i] += other.counts_[i];
  min_ = count_ == 0 ? other.min_ : std::min(min_, other.min_);
  max_ = std::max(max_, other.max_);
  count_ += other.count_;
}

std::uint64_t LatencyHistogram::percentile(double p) const {
  if (count_ == 0) return 0;
  // p is given in decimal (99.9) and is not exact in binary: without the
  // nudge, 99.9 % of 1000 samples would round up to rank 1000.
  auto rank = static_cast<std::uint64_t>(std::ceil(p / 100.0 * static_cast<double>(count_) * (1 - 1e-12)));
  rank = std::clamp<std::uint64_t>(rank, 1, count_);
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < counts_.size(); ++b) {
    seen += counts_[b];
    if (seen >= rank) return std::clamp(upperEdge(b), min_, max_);
  }
  return max_;
}

util::Json LatencyHistogram::toJson() const {
  util::Json buckets = util::Json::array();
  for (std::size_t b = 0; b < counts_.size(); ++b) {
    if (counts_[b] != 0) buckets.push_back({b, counts_[b]});
  }
  return {{"buckets", buckets}, {"min", min()}, {"max", max_}};
}

LatencyHistogram LatencyHistogram::fromJson(const util::Json& j) {
  LatencyHistogram h;
  if (!j.is_object() || !j.contains("buckets") || !j["buckets"].is_array()) return h;
  for (const auto& entry : j["buckets"]) {
    if (!entry.is_array() || entry.size() != 2) continue;
    auto b = entry[0].get<std::size_t>();
    auto n = entry[1].get<std::uint64_t>();
    if (b >= h.counts_.size()) h.counts_.resize(b + 1, 0);
    h.counts_[b] += n;
    h.count_ += n;
  }
  if (h.count_ != 0) {
    h.min_ = j.value("min", std::uint64_t{0});
    h.max_ = j.value("max", std::uint64_t{0});
  }
  return h;
}

}  // namespace quorlane::load
