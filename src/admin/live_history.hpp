#pragma once
// The last hour of the admin page's chart: players online and matches
// running, one point a minute, in memory only. A fixed ring of points, so
// the history never grows however long the server runs; the process's end
// forgets it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "util/json.hpp"

namespace quorlane::admin {

struct LivePoint {
  std::int64_t at = 0;  // Unix time, in seconds
  std::int64_t online = 0;
  std::int64_t matches = 0;
};

// {"at":..,"matches":..,"online":..}
util::Json livePointJson(const LivePoint& p);

// The latest `kCapacity` points, oldest first. Any thread.
class LiveRing {
 public:
  static constexpr std::size_t kCapacity = 60;

  void add(LivePoint p);
  std::vector<LivePoint> points() const;
  // [{"at":..,"matches":..,"online":..}, ...], oldest first; [] when empty.
  util::Json json() const;

 private:
  mutable std::mutex mu_;
  std::array<LivePoint, kCapacity> ring_{};
  std::size_t next_ = 0;   // where the next point goes
  std::size_t count_ = 0;  // points held, up to kCapacity
};

// Takes a point now, then one every `period`, on an io context's timer (a
// wait, never a sleeping thread).
class LiveHistory {
 public:
  struct Counts {
    std::int64_t online = 0;
    std::int64_t matches = 0;
  };
  // The counts as a point of this moment.
  static LivePoint stamp(Counts c);
  // Called on the io context's thread (and once by start); must not block.
  using Sampler = std::function<Counts()>;

  LiveHistory(boost::asio::io_context& io, Sampler sampler,
              std::chrono::milliseconds period = std::chrono::minutes(1));
  ~LiveHistory();
  LiveHistory(const LiveHistory&) = delete;
  LiveHistory& operator=(const LiveHistory&) = delete;

  // Takes the first point and arms the timer. Before the io context runs,
  // or on its thread.
  void start();
  // No point is taken after this. On the io context's thread, or once it
  // has stopped.
  void stop();

  // The points taken so far; readers may keep it past the history's end.
  std::shared_ptr<const LiveRing> ring() const { return ring_; }

 private:
  struct State;
  static void sample(State& state);
  static void arm(const std::shared_ptr<State>& state);

  std::shared_ptr<LiveRing> ring_;
  std::shared_ptr<State> state_;
};

}  // namespace quorlane::admin
