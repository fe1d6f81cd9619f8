#pragma once
// Open-loop pacing: one timer per io thread hands out sends round robin over
// that thread's connections at the thread's share of the rate. One timer
// per thread instead of one per connection keeps the tool's own cost down,
// and a send is never held back by a slow reply.

#include <algorithm>
#include <chrono>
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/clock.hpp"

namespace quorlane::load {

class Pacer {
 public:
  // `send(i)` sends one message on connection i of this thread, or returns
  // false when that connection cannot send (the turn passes on).
  Pacer(boost::asio::io_context& io, std::size_t connections, double perSecond,
        std::function<bool(std::size_t)> send)
      : timer_(io), connections_(connections), perSecond_(perSecond), send_(std::move(send)) {}

  void start() {
    last_ = Clock::now();
    tick();
  }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }

 private:
  void tick() {
    auto now = Clock::now();
    credit_ += perSecond_ * std::chrono::duration<double>(now - last_).count();
    last_ = now;
    for (std::size_t tries = 0; credit_ >= 1 && tries < connections_; ++tries) {
      if (send_(next_++ % connections_)) {
        credit_ -= 1;
        tries = 0;
      }
    }
    // A stall is not made up with a burst of more than a second's worth.
    credit_ = std::min(credit_, perSecond_);
    timer_.expires_after(std::chrono::milliseconds(1));
    timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec && !stopped_) tick();
    });
  }

  boost::asio::steady_timer timer_;
  std::size_t connections_;
  double perSecond_;
  std::function<bool(std::size_t)> send_;
  double credit_ = 0;
  std::size_t next_ = 0;
  TimePoint last_;
  bool stopped_ = false;
};

}  // namespace quorlane::load
