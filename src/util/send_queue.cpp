#include "util/send_queue.hpp"

#include <algorithm>
#include <iterator>

#include "metrics/counters.hpp"

namespace quorlane::util {

SendQueue::SendQueue(std::size_t capacity, std::size_t audioBudget, std::size_t byteBudget)
    : capacity_(capacity), audioBudget_(audioBudget), byteBudget_(byteBudget) {}

void SendQueue::setWaker(std::weak_ptr<void> target, WakeFunction wake) {
  std::lock_guard lock(mu_);
  wakeTarget_ = std::move(target);
  wake_ = wake;
  idle_ = true;
}

// The waker never changes once the queue is shared: read without the lock.
void SendQueue::wake() const {
  if (auto target = wakeTarget_.lock()) wake_(target);
}

bool SendQueue::push(std::string text) {
  return pushMessage(OutMessage{std::make_shared<const std::string>(std::move(text)), false});
}

bool SendQueue::push(std::shared_ptr<const std::string> text) {
  return pushMessage(OutMessage{std::move(text), false});
}

bool SendQueue::pushAudio(std::shared_ptr<const std::string> frame) {
  return pushMessage(OutMessage{std::move(frame), true});
}

bool SendQueue::pushMessage(OutMessage msg) {
  bool mustWake = false;
  bool accepted = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || sealed_ || overflowed_) return false;
    if (msg.binary) {
      if (audioCount_ >= audioBudget_) {
        metrics::add(metrics::Event::AudioDropped);
        return false;
      }
      ++audioCount_;
      accepted = true;
    } else if (textCount_ >= capacity_) {
      metrics::add(metrics::Event::TextDropped);
      return false;
    } else if (msg.data->size() > byteBudget_ - textBytes_) {
      overflowed_ = true;
      // Everything queued goes, with this message.
      const auto audio = static_cast<std::size_t>(
          std::count_if(items_.begin(), items_.end(), [](const OutMessage& m) { return m.binary; }));
      metrics::add(metrics::Event::TextDropped, 1 + items_.size() - audio);
      metrics::add(metrics::Event::AudioDropped, audio);
      // Give the memory back now rather than when the connection is gone.
      std::vector<OutMessage>().swap(items_);
    } else {
      ++textCount_;
      textBytes_ += msg.data->size();
      accepted = true;
    }
    if (accepted) items_.push_back(std::move(msg));
    // An overflow must reach the writer even while it is busy: a write that
    // never completes is exactly how a queue overflows.
    if (wake_ && (overflowed_ || idle_)) {
      idle_ = false;
      mustWake = true;
    }
  }
  if (mustWake) wake();
  return accepted;
}

bool SendQueue::drain(std::vector<OutMessage>& out) {
  std::lock_guard lock(mu_);
  if (closed_ || overflowed_ || items_.empty()) {
    idle_ = true;
    return false;
  }
  out.insert(out.end(), std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  std::vector<OutMessage>().swap(items_);
  return true;
}

void SendQueue::written(const OutMessage& msg) {
  std::lock_guard lock(mu_);
  // Closing or overflowing ends the counting for good.
  if (closed_ || overflowed_) return;
  if (msg.binary) {
    --audioCount_;
  } else {
    --textCount_;
    textBytes_ -= msg.data->size();
  }
}

void SendQueue::close() {
  bool mustWake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    std::vector<OutMessage>().swap(items_);
    textCount_ = textBytes_ = audioCount_ = 0;
    // Wake an idle writer so that it sees the close and stops.
    if (idle_ && wake_) {
      idle_ = false;
      mustWake = true;
    }
  }
  if (mustWake) wake();
}

void SendQueue::seal() {
  bool mustWake = false;
  {
    std::lock_guard lock(mu_);
    if (sealed_ || closed_) return;
    sealed_ = true;
    if (idle_ && wake_) {
      idle_ = false;
      mustWake = true;
    }
  }
  if (mustWake) wake();
}

bool SendQueue::sealed() const {
  std::lock_guard lock(mu_);
  return sealed_;
}

bool SendQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool SendQueue::overflowed() const {
  std::lock_guard lock(mu_);
  return overflowed_;
}

std::size_t SendQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace quorlane::util
