#pragma once
// The worker's io model, the same as the server's: one io_context per
// thread, one thread per core, every connection bound to one context for its
// whole life, so a connection's handlers never run concurrently and need no
// locks. The controlling thread waits and steers from outside the pool.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quorlane::load {

class IoPool {
 public:
  explicit IoPool(std::size_t threads);
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  std::size_t size() const { return contexts_.size(); }
  boost::asio::io_context& at(std::size_t i) { return *contexts_[i % contexts_.size()]; }
  // Runs `fn` on every context's thread and waits for all of them.
  void onEach(const std::function<void(std::size_t)>& fn);
  void start();
  // Lets the contexts run dry and joins the threads.
  void stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
};

// Polls `done` on the controlling thread (never an io thread) until it holds
// or the deadline passes; true when it held.
bool waitFor(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

}  // namespace quorlane::load
