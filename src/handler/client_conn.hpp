#pragma once
// The network side of a client after the WebSocket handshake: its socket,
// the frame reader, and the writer's state. Only the WebSocket session code
// includes this.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "handler/client.hpp"
#include "handler/connection_limits.hpp"
#include "http/connection_limits.hpp"
#include "ws/frame_reader.hpp"
#include "ws/frame_writer.hpp"

namespace quorlane::handler {

class ConnectionList;

struct Client::Conn {
  Conn(boost::asio::ip::tcp::socket s, const ConnectionLimits& limits);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  boost::asio::ip::tcp::socket socket;
  ws::FrameReader reader;
  // Bytes read from the socket and not yet given to the reader: only while a
  // handler runs with more frames behind its own (the read itself goes into
  // a buffer of the thread's, which an idle connection does not hold).
  std::string unread;

  // The write in flight: control frames first, then the messages drained
  // from the queue, each behind its frame header, in one gathered write.
  std::vector<util::OutMessage> batch;
  std::vector<ws::FrameHeader> headers;
  std::string controlInFlight;
  std::vector<boost::asio::const_buffer> buffers;
  std::size_t nextBuffer = 0;
  // Control frames (a pong, a ping, the close frame) waiting for the next write.
  std::string control;
  // The payload of the latest ping, while its pong waits for the writer.
  std::string pongPayload;
  bool pongDue = false;
  bool writing = false;

  // No further messages are written: the connection is going.
  bool closing = false;
  // A close frame is queued or sent (by the server, or in answer to the
  // peer's); no second one follows.
  bool closeStarted = false;
  // Shut the socket once the writer has let out what it holds.
  bool shutWhenWritten = false;
  // A keep-alive ping is out and not yet answered by any byte.
  bool pinged = false;

  // When a byte last arrived, in steady-clock ticks; read by the keep-alive
  // sweep from another thread.
  std::atomic<std::int64_t> lastHeard{0};

  // The hub's limits, which outlive every connection.
  const ConnectionLimits* limits;
  // The connection's place under the server's connection caps, given back
  // when the connection goes.
  http::ConnectionSlot slot;

  // Membership of the list the keep-alive sweep walks.
  std::shared_ptr<ConnectionList> list;
  Client* owner = nullptr;
  Conn* prev = nullptr;
  Conn* next = nullptr;
};

}  // namespace quorlane::handler
