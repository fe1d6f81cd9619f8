#pragma once
// A "join_room" refused because the room is not yet known where the joiner
// is connected. In a cluster a room created on one instance reaches the
// other instances' room lists only with their next publication (every
// 100 ms), and until then a join there is refused like a join of an unknown
// room. The joiner asks again a little later, a bounded number of times.

#include <chrono>
#include <cstddef>

#include "results.hpp"
#include "util/json.hpp"

namespace quorlane::load {

class JoinRetries {
 public:
  static constexpr std::chrono::milliseconds kPause{100};
  // 5 s in all: a room is listed everywhere within a few publications.
  static constexpr std::size_t kLimit = 50;

  // The answer to a join was "error" with `payload`. True when the join
  // should be sent again after kPause (counted as "join_retries"); false,
  // with an error counted, for any other refusal or once the limit is
  // reached.
  bool refused(const util::Json& payload, Results& results);

 private:
  std::size_t retries_ = 0;
};

}  // namespace quorlane::load
