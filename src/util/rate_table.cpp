#include "util/rate_table.hpp"

#include <algorithm>

namespace quorlane::util {

RateTable::RateTable(double perSecond, double burst, std::size_t tracked)
    : limit_{perSecond, burst}, tracked_(std::max<std::size_t>(tracked, 1)) {}

RateTable::Clock::duration RateTable::take(const std::string& key, Clock::time_point now) {
  if (limit_.perSecond <= 0) return {};
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= tracked_) makeRoom(now);
    it = buckets_.emplace(key, TokenBucket(limit_, now)).first;
  }
  if (it->second.take(limit_, now)) return {};
  return it->second.untilToken(limit_, now);
}

void RateTable::makeRoom(Clock::time_point now) {
  // Linear, but only when the table is full, and it is bounded.
  std::erase_if(buckets_, [&](const auto& kv) { return kv.second.fullAt(limit_, now); });
  if (buckets_.size() < tracked_) return;
  // None is full: the one that will be soonest goes. Its owner then gets a
  // fresh bucket a little early, which is the lesser harm than a table
  // without bound.
  auto soonest = std::min_element(buckets_.begin(), buckets_.end(), [&](const auto& a, const auto& b) {
    return a.second.untilFull(limit_, now) < b.second.untilFull(limit_, now);
  });
  buckets_.erase(soonest);
}

}  // namespace quorlane::util
