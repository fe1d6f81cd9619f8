#include "handler/write_batch.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "metrics/counters.hpp"

namespace quorlane::handler {

void WriteBatch::build() {
  headers.clear();
  buffers.clear();
  headers.reserve(messages.size());
  buffers.reserve(1 + 2 * messages.size());
  if (!control.empty()) buffers.push_back(boost::asio::buffer(control));
  for (const auto& msg : messages) {
    headers.push_back(ws::frameHeader(msg.binary ? ws::Opcode::Binary : ws::Opcode::Text, msg.data->size()));
    const auto header = headers.back().view();
    buffers.push_back(boost::asio::buffer(header.data(), header.size()));
    buffers.push_back(boost::asio::buffer(*msg.data));
  }
  next = 0;
  const std::size_t done = sent;
  sent = 0;
  consume(done);
}

void WriteBatch::consume(std::size_t n) {
  sent += n;
  while (n > 0) {
    auto& front = buffers[next];
    if (n < front.size()) {
      front += n;
      n = 0;
    } else {
      n -= front.size();
      ++next;
    }
  }
}

void WriteBatch::clear() {
  control.clear();
  messages.clear();
  headers.clear();
  buffers.clear();
  next = sent = 0;
}

WriteBatch& threadBatch() {
  thread_local WriteBatch batch;
  return batch;
}

WriteOutcome writeOut(int fd, WriteBatch& batch) {
  // A full queue is 256 messages, two pieces each: one call takes them all.
  constexpr std::size_t kPiecesPerCall = 544;
  std::array<iovec, kPiecesPerCall> pieces;
  while (!batch.done()) {
    const auto rest = batch.rest();
    const std::size_t count = std::min(rest.size(), pieces.size());
    for (std::size_t i = 0; i < count; ++i) {
      pieces[i].iov_base = const_cast<void*>(rest[i].data());
      pieces[i].iov_len = rest[i].size();
    }
    msghdr msg{};
    msg.msg_iov = pieces.data();
    msg.msg_iovlen = count;
    // A peer gone meanwhile is an error of this call, not a signal.
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return WriteOutcome::Blocked;
      return WriteOutcome::Failed;
    }
    metrics::add(metrics::Event::BytesSent, static_cast<std::size_t>(n));
    batch.consume(static_cast<std::size_t>(n));
  }
  return WriteOutcome::Done;
}

}  // namespace quorlane::handler
