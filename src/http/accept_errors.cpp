/*
 * Thins out log lines for a repeating event and picks out the accept errors that call for a pause.
 */
#include "http/accept_errors.hpp"

#include <cerrno>

namespace quorlane::http {

std::optional<std::size_t> LogThrottle::note(Clock::time_point now) {
  ++unlogged_;
  // With a one-second period, events at 0, 0.2 and 1 s return 1, nothing and 2.
  if (lastLine_ && now - *lastLine_ < period_) return std::nullopt;
  lastLine_ = now;
  std::size_t count = unlogged_;
  unlogged_ = 0;
  return count;
}

bool acceptNeedsPause(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category() &&
      ec.category() != boost::system::generic_category()) {
    return false;
  }
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace quorlane::http
