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

// The state is one instant: when the bucket will be full again. At any
// moment the bucket lacks the tokens it would gain until then, so it holds
// a token while that instant is no further away than the time of all its
// tokens but one; each event taken moves the instant one token's time
// later. Counted in clock ticks, so that a take and the wait it is told
// agree to the tick. One time point and a refusal count are all it keeps
// (every connection has two of these).
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // Full, as of `now`.
  TokenBucket(const RateLimit&, Clock::time_point now) : full_(now) {}

  // Takes a token; false when there is none (the event is refused).
  bool take(const RateLimit& limit, Clock::time_point now) {
    if (limit.perSecond <= 0) return true;
    if (full_ <= now) {
      // Full: whatever it saved beyond its capacity is not kept.
      full_ = now;
      refused_ = 0;
    }
    if (full_ - now > slack(limit)) {
      if (refused_ < UINT32_MAX) ++refused_;
      return false;
    }
    full_ += ticks(1 / limit.perSecond);
    return true;
  }

  // Events refused since the bucket was last full. A source that stays over
  // the rate keeps adding to it; one that pauses long enough to fill the
  // bucket again starts over from zero.
  std::uint64_t refusedSinceFull() const { return refused_; }

  // How long from `now` until a take would succeed; zero when one would now.
  Clock::duration untilToken(const RateLimit& limit, Clock::time_point now) const {
    if (limit.perSecond <= 0) return {};
    return std::max(full_ - now - slack(limit), Clock::duration{});
  }

  // Full again by `now`: the bucket then behaves as a new one would, so a
  // table of buckets may forget it.
  bool fullAt(const RateLimit& limit, Clock::time_point now) const {
    return limit.perSecond <= 0 || full_ <= now;
  }
  // Seconds from `now` until the bucket is full.
  double untilFull(const RateLimit& limit, Clock::time_point now) const {
    return limit.perSecond <= 0 || full_ <= now ? 0 : std::chrono::duration<double>(full_ - now).count();
  }

 private:
  // At most some thirty years: a rate so slow it would take longer is
  // never met, and the instant stays far from the clock's end.
  static Clock::duration ticks(double seconds) {
    constexpr double kLongest = 1e9;
    return std::chrono::round<Clock::duration>(std::chrono::duration<double>(std::min(seconds, kLongest)));
  }
  // The time of every token but one: how far ahead of now the bucket may
  // be full and still hold a token.
  static Clock::duration slack(const RateLimit& limit) {
    return ticks((limit.capacity() - 1) / limit.perSecond);
  }

  Clock::time_point full_;
  std::uint32_t refused_ = 0;
};

}  // namespace quorlane::util
