#pragma once
// A token bucket: events are admitted at a sustained rate, with bursts up to
// a number of tokens saved while the source was quiet. The caller passes the
// time, so the bucket reads no clock of its own and tests can drive it; it
// allocates nothing and takes no lock, because it sits on the path of every
// incoming message (the heartbeat above all).

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quorlane::util {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // A rate of zero (or less) admits everything. A burst below one would
  // admit nothing at all, so it counts as one.
  TokenBucket(double perSecond, double burst, Clock::time_point now)
      : rate_(perSecond), burst_(std::max(burst, 1.0)), tokens_(burst_), last_(now) {}

  // Takes a token; false when there is none (the event is refused).
  bool take(Clock::time_point now) {
    if (rate_ <= 0) return true;
    if (now > last_) {
      tokens_ = tokensAt(now);
      last_ = now;
    }
    if (tokens_ >= burst_) refused_ = 0;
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
  Clock::duration untilToken(Clock::time_point now) const {
    double missing = 1 - tokensAt(now);
    if (rate_ <= 0 || missing <= 0) return {};
    auto wait = std::chrono::duration<double>(missing / rate_);
    return std::max<Clock::duration>(std::chrono::ceil<Clock::duration>(wait), Clock::duration(1));
  }

  // Full again by `now`: the bucket then behaves as a new one would, so a
  // table of buckets may forget it.
  bool fullAt(Clock::time_point now) const { return rate_ <= 0 || tokensAt(now) >= burst_; }
  // Seconds from `now` until the bucket is full.
  double untilFull(Clock::time_point now) const {
    return rate_ <= 0 ? 0 : std::max(0.0, burst_ - tokensAt(now)) / rate_;
  }

 private:
  double tokensAt(Clock::time_point now) const {
    if (now <= last_) return tokens_;
    return std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
  }

  double rate_;
  double burst_;
  double tokens_;
  Clock::time_point last_;
  std::uint64_t refused_ = 0;
};

}  // namespace quorlane::util
