#include "handler/write_batch.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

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

WriteOutcome writeOut(ClientSocket& socket, WriteBatch& batch) {
  while (!batch.done()) {
    boost::system::error_code ec;
    const std::size_t n = socket.write_some(batch.rest(), ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
      return WriteOutcome::Blocked;
    }
    if (ec) return WriteOutcome::Failed;
    metrics::add(metrics::Event::BytesSent, n);
    batch.consume(n);
  }
  return WriteOutcome::Done;
}

}  // namespace quorlane::handler
