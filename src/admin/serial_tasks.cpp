/*
 * Queues tasks under a mutex and keeps at most one drain on the pool at a time, which gives both
 * the order and the lack of overlap.
 */
#include "admin/serial_tasks.hpp"

#include <utility>

namespace quorlane::admin {

SerialTasks::SerialTasks(db::Executor& workers) : workers_(workers) {}

void SerialTasks::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (draining_) return;
    draining_ = true;
  }
  // The captured shared pointer keeps the queue alive until the drain has ended.
  workers_.post([self = shared_from_this()] { self->drain(); });
}

void SerialTasks::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        draining_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace quorlane::admin
