#pragma once
// The writer's side of a connection: what one gathered write sends, and the
// non-blocking write that lets as much of it out as the socket takes. Each
// message is written behind a frame header of its own in the same system
// call, without copying it into one buffer.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "handler/client_conn.hpp"
#include "util/send_queue.hpp"
#include "ws/frame_writer.hpp"

namespace quorlane::handler {

// Everything one gathered write sends: the control frames first, then each
// message behind its frame header.
struct WriteBatch {
  std::string control;
  std::vector<util::OutMessage> messages;
  std::vector<ws::FrameHeader> headers;
  std::vector<boost::asio::const_buffer> buffers;
  std::size_t next = 0;  // the first buffer not yet written whole
  std::size_t sent = 0;  // bytes written so far

  // Points the buffers at the frames, past the bytes already sent; the
  // headers never move once made.
  void build();
  // `n` more bytes were written.
  void consume(std::size_t n);

  std::span<const boost::asio::const_buffer> rest() const {
    return {buffers.data() + next, buffers.size() - next};
  }
  bool done() const { return next == buffers.size(); }

  void clear();
};

// The thread's scratch for writes the socket takes at once, which is nearly
// every write. It only ever holds one connection's batch, and only inside
// one call.
WriteBatch& threadBatch();

enum class WriteOutcome { Done, Blocked, Failed };

// Writes what the non-blocking socket `fd` takes of the batch without
// waiting: Blocked when the socket is full with some of it still to go.
WriteOutcome writeOut(int fd, WriteBatch& batch);

}  // namespace quorlane::handler
