/*
 * Runs one event loop per context, each on a single thread, so handlers of one context never
 * overlap and its data needs no lock. start has to come before onEach, which waits for those
 * threads.
 */
#include "io_pool.hpp"

#include <atomic>

#include <boost/asio/post.hpp>

namespace quorlane::load {

namespace asio = boost::asio;

IoPool::IoPool(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    // The guard keeps run from returning while no work is queued.
    guards_.emplace_back(contexts_.back()->get_executor());
  }
}

IoPool::~IoPool() { stop(); }

void IoPool::start() {
  for (auto& ctx : contexts_) threads_.emplace_back([c = ctx.get()] { c->run(); });
}

void IoPool::onEach(const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> done{0};
  for (std::size_t i = 0; i < contexts_.size(); ++i) {
    // fn and done are captured by reference, which holds because onEach waits for all calls to
    // finish. Calling it from a pool thread would block that wait forever.
    asio::post(*contexts_[i], [&, i] {
      fn(i);
      done.fetch_add(1);
    });
  }
  waitFor([&] { return done.load() == contexts_.size(); }, std::chrono::steady_clock::time_point::max());
}

// A second call, such as the destructor's, finds no threads left to join.
void IoPool::stop() {
  guards_.clear();
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

bool waitFor(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quorlane::load
