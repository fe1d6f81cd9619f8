#pragma once
// Gives the allocator's free memory back to the system once the load has
// fallen. After a busy hour the heap holds many free pages between the ones
// still in use; the C library keeps them for the next peak, so the resident
// size of a server whose players have gone stays at the peak's level.
// Returning them when the number of connections has halved (or is zero)
// keeps the resident size close to what is really in use, which is what an
// operator watching the process expects, and makes a real leak visible.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "db/executor.hpp"

namespace quorlane::app {

// When to return memory, from one sample of the connection count after
// another: when the count is zero, or at most half of the highest count seen
// since memory was last returned.
class MemoryReturnPolicy {
 public:
  bool onSample(std::size_t connections);

 private:
  std::size_t peak_ = 0;
};

// Samples `connections` every `period` on the io context and, when the
// policy says so, returns free memory on one of the store's workers (the
// walk over the heap takes a moment that the io threads should not spend).
class MemoryReturner {
 public:
  MemoryReturner(boost::asio::io_context& io, db::Executor& workers, std::function<std::size_t()> connections,
                 std::chrono::milliseconds period = std::chrono::seconds(10));
  ~MemoryReturner();
  MemoryReturner(const MemoryReturner&) = delete;
  MemoryReturner& operator=(const MemoryReturner&) = delete;

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace quorlane::app
