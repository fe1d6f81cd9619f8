#pragma once
// The WebSocket side of the clients: the handshake, each client's reading
// loop that hands its messages to the hub, the writer that drains its queue,
// and the keep-alive sweep over every open connection. Asio stays behind
// this header.

#include <cstdint>
#include <limits>
#include <memory>

#include "handler/hub.hpp"
#include "http/router.hpp"

namespace quorlane::handler {

class KeepAliveSweep;

class WebSocketEndpoint {
 public:
  // Starts the keep-alive sweep on the hub's io context. The hub must
  // outlive the endpoint.
  explicit WebSocketEndpoint(Hub& hub);
  ~WebSocketEndpoint();
  WebSocketEndpoint(const WebSocketEndpoint&) = delete;
  WebSocketEndpoint& operator=(const WebSocketEndpoint&) = delete;

  // The "/ws" route: completes the handshake and starts the client's loops.
  // It may outlive the endpoint (connections keep what they need).
  http::UpgradeHandler route();
  // WebSocket connections open now.
  std::size_t openConnections() const;
  // Every open connection is closed with `code`, each on its own loop, as
  // the server itself closes one: the close frame after the write in flight,
  // then the peer's answer or the grace period.
  void closeAll(std::uint16_t code);

 private:
  std::shared_ptr<KeepAliveSweep> sweep_;
};

}  // namespace quorlane::handler
