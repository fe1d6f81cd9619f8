#pragma once
// The WebSocket connections that are open, and the keep-alive sweep over
// them: one timer walks them now and then instead of every connection
// arming a timer around each read. Each connection links itself in when its handshake is
// done and out when it is destroyed, so the list costs two pointers per
// connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "handler/client_conn.hpp"

namespace quorlane::handler {

// Counted by the connections in it and by its sweep, which it may outlive
// either way: every connection holds one word for it, not the two of a
// shared_ptr.
class ConnectionList {
 public:
  explicit ConnectionList(Hub& hub) : hub(hub) {}
  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

  // The hub the connections are served by.
  Hub& hub;

  void add(Client::Conn& conn);
  void remove(Client::Conn& conn);
  std::size_t size() const;
  // The clients whose connection has heard nothing since `ticks` (steady
  // clock), while the client still exists.
  std::vector<std::shared_ptr<Client>> quietSince(std::int64_t ticks) const;

 private:
  friend void intrusive_ptr_add_ref(ConnectionList* list) noexcept {
    list->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  friend void intrusive_ptr_release(ConnectionList* list) noexcept {
    if (list->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete list;
  }

  std::atomic<std::size_t> refs_{0};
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

  KeepAliveSweep(Hub& hub, std::chrono::milliseconds idleTimeout, KeepAlive keepAlive);

  // Arms the timer on `io`, unless the idle time-out is off (zero). The
  // timer holds the sweep weakly: it ends with its last owner.
  static void start(const std::shared_ptr<KeepAliveSweep>& sweep);
  void stop();

  // Shared with the connections, which may outlive the sweep.
  const ConnectionListPtr& list() const { return list_; }

 private:
  static void arm(const std::shared_ptr<KeepAliveSweep>& sweep);
  void run() const;

  boost::asio::steady_timer timer_;
  const ConnectionListPtr list_;
  const std::chrono::milliseconds idleTimeout_;
  const std::chrono::milliseconds period_;
  const KeepAlive keepAlive_;
};

}  // namespace quorlane::handler
