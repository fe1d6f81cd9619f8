#pragma once
// What the accept loop does with its failures. A failing accept tends to
// fail again at once and for as long as its cause lasts (out of
// descriptors, say): logged every time, it would flood the log, and retried
// at once, it would spin a core.

#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/system/error_code.hpp>

namespace quorlane::http {

// Counts an event that may repeat fast and says when to log it: at most
// once a period, with how many there were since the last line (that one
// included). Not thread-safe: one loop owns it.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(Clock::duration period = std::chrono::seconds(1)) : period_(period) {}

  // Notes one event at `now`; the count to log when a line is due.
  std::optional<std::size_t> note(Clock::time_point now);

 private:
  Clock::duration period_;
  std::optional<Clock::time_point> lastLine_;
  std::size_t unlogged_ = 0;
};

// Failures that only time cures (no descriptor or no memory for a new
// socket): the loop waits a moment before it accepts again. Others concern
// one connection only (the peer reset it while it waited, say).
bool acceptNeedsPause(const boost::system::error_code& ec);

}  // namespace quorlane::http
