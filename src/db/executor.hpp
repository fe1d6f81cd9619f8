#pragma once
// A fixed pool of worker threads for blocking store calls, so that a slow
// disk holds up these threads and never the network's. Callers post a task
// that does the store call and then hands its result back to wherever the
// caller continues (for a coroutine: a post to its executor).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorlane::db {

class Executor {
 public:
  // Starts `threads` workers (at least one).
  explicit Executor(std::size_t threads);
  // Runs every task already posted, then joins the workers.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues a task; tasks start in the order posted, on any worker. A task
  // must not throw: an escaping exception ends the process.
  void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quorlane::db
