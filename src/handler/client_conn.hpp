#pragma once
// The Beast side of a client: its WebSocket stream and the writer that
// drains the client's queue. Only the WebSocket session code includes this.

#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "handler/client.hpp"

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
  bool closing = false;
};

}  // namespace quorlane::handler
