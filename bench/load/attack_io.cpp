#include "attack_io.hpp"

#include <cstdio>
#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quorlane::load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Cancels the socket's operations at the deadline unless disarmed first.
// The flag outlives the guard, so a timer that fired just as the operation
// completed never touches a socket its owner has already dropped.
class Watchdog {
 public:
  Watchdog(tcp::socket& socket, TimePoint deadline)
      : timer_(socket.get_executor()), disarmed_(std::make_shared<bool>(false)) {
    timer_.expires_at(deadline);
    timer_.async_wait([&socket, disarmed = disarmed_](ErrorCode ec) {
      if (!ec && !*disarmed) socket.cancel(ec);
    });
  }
  ~Watchdog() {
    *disarmed_ = true;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> disarmed_;
};

}  // namespace

asio::awaitable<void> pause(std::chrono::nanoseconds howLong) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(howLong);
  ErrorCode ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<bool> waitUntil(std::function<bool()> done, TimePoint deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!done()) {
    if (Clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(5));
    ErrorCode ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return true;
}

asio::awaitable<ErrorCode> connectBy(tcp::socket& socket, const Target& target, TimePoint deadline) {
  ErrorCode ec = openSocket(socket, target);
  if (ec) co_return ec;
  Watchdog watchdog(socket, deadline);
  co_await socket.async_connect(target.endpoint, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<ErrorCode> writeBy(tcp::socket& socket, std::string_view bytes, TimePoint deadline) {
  Watchdog watchdog(socket, deadline);
  ErrorCode ec;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<std::pair<ErrorCode, std::size_t>> readBy(tcp::socket& socket, std::string& into,
                                                          std::size_t most, TimePoint deadline) {
  Watchdog watchdog(socket, deadline);
  auto before = into.size();
  into.resize(before + most);
  ErrorCode ec;
  std::size_t n = co_await socket.async_read_some(asio::buffer(into.data() + before, most),
                                                  asio::redirect_error(asio::use_awaitable, ec));
  into.resize(before + n);
  co_return std::make_pair(ec, n);
}

std::string secondsText(TimePoint from, TimePoint to) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(to - from).count());
  return buf;
}

}  // namespace quorlane::load
