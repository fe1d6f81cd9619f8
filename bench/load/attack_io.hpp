#pragma once
// Socket steps for the attack coroutines, each bounded by a deadline: at
// the deadline the step is cancelled and ends with operation_aborted.

#include <functional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/clock.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

using ErrorCode = boost::system::error_code;

boost::asio::awaitable<void> pause(std::chrono::nanoseconds howLong);
// Polls `done` every few milliseconds until it holds (true) or the
// deadline passes (false).
boost::asio::awaitable<bool> waitUntil(std::function<bool()> done, TimePoint deadline);

// Opens `socket` from the target's source address and connects it.
boost::asio::awaitable<ErrorCode> connectBy(boost::asio::ip::tcp::socket& socket, const Target& target,
                                            TimePoint deadline);
boost::asio::awaitable<ErrorCode> writeBy(boost::asio::ip::tcp::socket& socket, std::string_view bytes,
                                          TimePoint deadline);
// Some bytes appended to `into` (at most `most`); 0 with the error at the
// end of the stream, on a reset or at the deadline.
boost::asio::awaitable<std::pair<ErrorCode, std::size_t>> readBy(boost::asio::ip::tcp::socket& socket,
                                                                 std::string& into, std::size_t most,
                                                                 TimePoint deadline);

// The earlier of two deadlines.
inline TimePoint earliest(TimePoint a, TimePoint b) { return a < b ? a : b; }
// "1.5 s"-style seconds between two points.
std::string secondsText(TimePoint from, TimePoint to);

}  // namespace quorlane::load
