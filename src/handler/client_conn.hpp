#pragma once
// The Beast side of a client: its WebSocket stream and the writer that
// drains the client's queue. Only the WebSocket session code includes this.

#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "handler/client.hpp"
#include "handler/connection_limits.hpp"
#include "http/connection_limits.hpp"

namespace quorlane::handler {

struct Client::Conn {
  explicit Conn(boost::beast::tcp_stream&& s) : ws(std::move(s)) {}

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
  boost::beast::flat_buffer readBuffer;
  // The batch being written: drained from the queue in one go, written one
  // message at a time (Beast allows one write in flight).
  std::vector<util::OutMessage> batch;
  std::size_t next = 0;
  bool writing = false;
  // No further writes start: the connection is going.
  bool closing = false;
  // The server is closing it with a close code: the close frame waits for
  // the write in flight, if any, and the socket stays open for it.
  bool closeStarted = false;
  // The hub's limits, which outlive every connection.
  const ConnectionLimits* limits = nullptr;
  // The connection's place under the server's connection caps, given back
  // when the connection goes.
  http::ConnectionSlot slot;
};

}  // namespace quorlane::handler
