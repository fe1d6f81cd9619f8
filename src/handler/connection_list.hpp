#pragma once
// The WebSocket connections that are open, and the keep-alive sweep over
// them: one timer walks them now and then instead of every connection
// arming a timer around each read. Each connection links itself in when its handshake is
// done and out when it is destroyed, so the list costs two pointers per
// connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "handler/client_conn.hpp"

namespace quorlane::handler {

class ConnectionList {
 public:
  void add(Client::Conn& conn);
  void remove(Client::Conn& conn);
  std::size_t size() const;
  // The clients whose connection has heard nothing since `ticks` (steady
  // clock), while the client still exists.
  std::vector<std::shared_ptr<Client>> quietSince(std::int64_t ticks) const;

 private:
  mutable std::mutex mu_;
  Client::Conn* head_ = nullptr;
  std::size_t size_ = 0;
};

// One timer for every connection's keep-alive: a connection records when it
// last heard a byte, and the sweep hands the ones quiet for half the idle
// time-out, each on its own loop, to `keepAlive` now and then.
class KeepAliveSweep {
 public:
  // Run on the client's loop; `now` is the sweep's nowTicks().
  using KeepAlive = void (*)(const std::shared_ptr<Client>& client, std::int64_t now);

  KeepAliveSweep(boost::asio::io_context& io, std::chrono::milliseconds idleTimeout, KeepAlive keepAlive);

  // Arms the timer on `io`, unless the idle time-out is off (zero). The
  // timer holds the sweep weakly: it ends with its last owner.
  static void start(const std::shared_ptr<KeepAliveSweep>& sweep);
  void stop();

  // Shared with the connections, which may outlive the sweep.
  const std::shared_ptr<ConnectionList>& list() const { return list_; }

 private:
  static void arm(const std::shared_ptr<KeepAliveSweep>& sweep);
  void run() const;

  boost::asio::steady_timer timer_;
  const std::shared_ptr<ConnectionList> list_ = std::make_shared<ConnectionList>();
  const std::chrono::milliseconds idleTimeout_;
  const std::chrono::milliseconds period_;
  const KeepAlive keepAlive_;
};

}  // namespace quorlane::handler
