#pragma once
// A token bucket per key (an address): each key is admitted at a sustained
// rate with a burst. A key whose bucket has filled up again behaves as a
// new one would, so it is forgotten when room is needed; the table has a
// cap, past which the key with the fullest bucket makes room. The caller
// passes the time and does the locking.

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "util/token_bucket.hpp"

namespace quorlane::util {

class RateTable {
 public:
  using Clock = TokenBucket::Clock;

  // A rate of zero (or less) admits everything and remembers nothing.
  RateTable(double perSecond, double burst, std::size_t tracked);

  // Takes a token of `key`: zero when admitted, else how long until it
  // would be.
  Clock::duration take(const std::string& key, Clock::time_point now);

  std::size_t size() const { return buckets_.size(); }

 private:
  void makeRoom(Clock::time_point now);

  RateLimit limit_;
  std::size_t tracked_;
  std::unordered_map<std::string, TokenBucket> buckets_;
};

}  // namespace quorlane::util
