#pragma once
// Tasks that must not overlap, run one at a time in the order posted on a
// worker pool's threads. Unlike a mutex taken inside each task, no thread
// ever waits for another task: a task posted while others are queued joins
// the queue, and whichever worker drains it runs them all in turn.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "db/executor.hpp"

namespace quorlane::admin {

class SerialTasks : public std::enable_shared_from_this<SerialTasks> {
 public:
  // `workers` must outlive every task posted.
  explicit SerialTasks(db::Executor& workers);

  // Queues `task`; it runs after every task posted before it has ended.
  void post(std::function<void()> task);

 private:
  void drain();

  db::Executor& workers_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool draining_ = false;
};

}  // namespace quorlane::admin
