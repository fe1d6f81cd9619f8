#pragma once
// The WebSocket connections that are open, for the keep-alive sweep: one
// timer walks them now and then instead of every connection arming a timer
// around each read. Each connection links itself in when its handshake is
// done and out when it is destroyed, so the list costs two pointers per
// connection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

}  // namespace quorlane::handler
