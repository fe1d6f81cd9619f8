/*
 * Keeps the newest points of the live chart in a ring and feeds it from a timer. start() records
 * one point and arms a wait; each wait that fires records another and arms the next, until stop()
 * or destruction. The timer's state has no lock, which is why start and stop are tied to the io
 * context's thread, while the ring locks itself for readers elsewhere.
 */
#include "admin/live_history.hpp"

#include <utility>

namespace quorlane::admin {

util::Json livePointJson(const LivePoint& p) {
  return {{"at", p.at}, {"online", p.online}, {"matches", p.matches}};
}

void LiveRing::add(LivePoint p) {
  std::lock_guard lock(mu_);
  ring_[next_] = p;
  // In a full ring the slot just written held the oldest point. With next_ at 5, slot 5 is
  // replaced, next_ becomes 6, and points() reads from slot 6 round to slot 5.
  next_ = (next_ + 1) % kCapacity;
  if (count_ < kCapacity) ++count_;
}

std::vector<LivePoint> LiveRing::points() const {
  std::lock_guard lock(mu_);
  std::vector<LivePoint> out;
  out.reserve(count_);
  // The oldest point is `count_` places behind the next free slot.
  for (std::size_t i = 0; i < count_; ++i) out.push_back(ring_[(next_ + kCapacity - count_ + i) % kCapacity]);
  return out;
}

util::Json LiveRing::json() const {
  util::Json list = util::Json::array();
  for (const auto& p : points()) list.push_back(livePointJson(p));
  return list;
}

// Shared with the pending wait, which holds it weakly: a wait that fires
// after the history is gone does nothing.
struct LiveHistory::State {
  State(boost::asio::io_context& io, Sampler s, std::chrono::milliseconds p, std::shared_ptr<LiveRing> r)
      : timer(io), sampler(std::move(s)), period(p), ring(std::move(r)) {}
  boost::asio::steady_timer timer;
  Sampler sampler;
  std::chrono::milliseconds period;
  std::shared_ptr<LiveRing> ring;
  bool stopped = false;
};

LiveHistory::LiveHistory(boost::asio::io_context& io, Sampler sampler, std::chrono::milliseconds period)
    : ring_(std::make_shared<LiveRing>()),
      state_(std::make_shared<State>(io, std::move(sampler), period, ring_)) {}

LiveHistory::~LiveHistory() { stop(); }

void LiveHistory::start() {
  sample(*state_);
  arm(state_);
}

void LiveHistory::stop() {
  state_->stopped = true;
  // Cancelling alone is not enough: a wait that has already expired may have its handler queued
  // without an error, and `stopped` catches that one.
  state_->timer.cancel();
}

LivePoint LiveHistory::stamp(Counts c) {
  auto at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return {at.count(), c.online, c.matches};
}

void LiveHistory::sample(State& state) { state.ring->add(stamp(state.sampler())); }

void LiveHistory::arm(const std::shared_ptr<State>& state) {
  state->timer.expires_after(state->period);
  state->timer.async_wait([weak = std::weak_ptr<State>(state)](const boost::system::error_code& ec) {
    auto s = weak.lock();
    if (ec || !s || s->stopped) return;
    sample(*s);
    arm(s);
  });
}

}  // namespace quorlane::admin
