#pragma once
// A token bucket: events are admitted at a sustained rate, with bursts up to
// a number of tokens saved while the source was quiet. The caller passes the
// time, so the bucket reads no clock of its own and tests can drive it; it
// allocates nothing and takes no lock, because it sits on the path of every
// incoming message (the heartbeat above all).
//
// The bucket keeps only its own state; the rate and burst are passed in by
// whoever owns the limit, so thousands of buckets under one limit (one per
// connection, one per address) do not each carry a copy of it.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quorlane::util {

// A rate of zero (or less) admits everything. A burst below one would
// admit nothing at all, so it counts as one.
struct RateLimit {
  double perSecond = 0;
  double burst = 1;
  double capacity() const { return std::max(burst, 1.0); }
};

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // Full, as of `now`.
  TokenBucket(const RateLimit& limit, Clock::time_point now) : tokens_(limit.capacity()), last_(now) {}

  // Takes a token; false when there is none (the event is refused).
  bool take(const RateLimit& limit, Clock::time_point now) {
    if (limit.perSecond <= 0) return true;
    if (now > last_) {
      tokens_ = tokensAt(limit, now);
      last_ = now;
    }
    if (tokens_ >= limit.capacity()) refused_ = 0;
    if (tokens_ < 1) {
      ++refused_;
      return false;
    }
    tokens_ -= 1;
    return true;
  }

  // Events refused since the bucket was last full. A source that stays over
  // the rate keeps adding to it; one that pauses long enough to fill the
  // bucket again starts over from zero.
  std::uint64_t refusedSinceFull() const { return refused_; }

  // How long from `now` until a take would succeed; zero when one would now.
  Clock::duration untilToken(const RateLimit& limit, Clock::time_point now) const {
    double missing = 1 - tokensAt(limit, now);
    if (limit.perSecond <= 0 || missing <= 0) return {};
    auto wait = std::chrono::duration<double>(missing / limit.perSecond);
    return std::max<Clock::duration>(std::chrono::ceil<Clock::duration>(wait), Clock::duration(1));
  }

  // Full again by `now`: the bucket then behaves as a new one would, so a
  // table of buckets may forget it.
  bool fullAt(const RateLimit& limit, Clock::time_point now) const {
    return limit.perSecond <= 0 || tokensAt(limit, now) >= limit.capacity();
  }
  // Seconds from `now` until the bucket is full.
  double untilFull(const RateLimit& limit, Clock::time_point now) const {
    return limit.perSecond <= 0 ? 0
                                : std::max(0.0, limit.capacity() - tokensAt(limit, now)) / limit.perSecond;
  }

 private:
  double tokensAt(const RateLimit& limit, Clock::time_point now) const {
    if (now <= last_) return tokens_;
    return std::min(limit.capacity(),
                    tokens_ + std::chrono::duration<double>(now - last_).count() * limit.perSecond);
  }

  double tokens_;
  Clock::time_point last_;
  std::uint64_t refused_ = 0;
};

}  // namespace quorlane::util
