#include "app/memory_return.hpp"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorlane::app {

namespace {

void returnFreeMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace

bool MemoryReturnPolicy::onSample(std::size_t connections) {
  peak_ = std::max(peak_, connections);
  if (connections != 0 && connections * 2 > peak_) return false;
  peak_ = connections;
  return true;
}

struct MemoryReturner::State {
  State(boost::asio::io_context& io, db::Executor& w, std::function<std::size_t()> c,
        std::chrono::milliseconds p)
      : timer(io), workers(w), connections(std::move(c)), period(p) {}
  boost::asio::steady_timer timer;
  db::Executor& workers;
  std::function<std::size_t()> connections;
  std::chrono::milliseconds period;
  MemoryReturnPolicy policy;
};

MemoryReturner::MemoryReturner(boost::asio::io_context& io, db::Executor& workers,
                               std::function<std::size_t()> connections, std::chrono::milliseconds period)
    : state_(std::make_shared<State>(io, workers, std::move(connections), period)) {
  arm(state_);
}

MemoryReturner::~MemoryReturner() { state_->timer.cancel(); }

void MemoryReturner::arm(const std::shared_ptr<State>& state) {
  state->timer.expires_after(state->period);
  state->timer.async_wait([state](const boost::system::error_code& ec) {
    if (ec) return;
    if (state->policy.onSample(state->connections())) state->workers.post(returnFreeMemory);
    arm(state);
  });
}

}  // namespace quorlane::app
