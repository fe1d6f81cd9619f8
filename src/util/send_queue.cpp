#include "util/send_queue.hpp"

namespace quorlane::util {

SendQueue::SendQueue(std::size_t capacity, std::size_t audioBudget, std::size_t byteBudget)
    : capacity_(capacity), audioBudget_(audioBudget), byteBudget_(byteBudget) {}

void SendQueue::setWaker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
  idle_ = true;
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
  bool wake = false;
  bool accepted = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || overflowed_) return false;
    if (msg.binary) {
      if (audioCount_ >= audioBudget_) return false;
      ++audioCount_;
      accepted = true;
    } else if (textCount_ >= capacity_) {
      return false;
    } else if (msg.data->size() > byteBudget_ - textBytes_) {
      overflowed_ = true;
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
    if (waker_ && (overflowed_ || idle_)) {
      idle_ = false;
      wake = true;
    }
  }
  // The waker never changes once the queue is shared: called without the
  // lock and without a copy.
  if (wake) waker_();
  return accepted;
}

bool SendQueue::drain(std::vector<OutMessage>& out) {
  std::lock_guard lock(mu_);
  if (closed_ || overflowed_ || items_.empty()) {
    idle_ = true;
    return false;
  }
  if (out.empty()) {
    // The two vectors trade places: no message is moved, and the writer's
    // spent vector keeps its room for the next pushes.
    std::swap(out, items_);
  } else {
    for (auto& m : items_) out.push_back(std::move(m));
  }
  items_.clear();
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
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    std::vector<OutMessage>().swap(items_);
    textCount_ = textBytes_ = audioCount_ = 0;
    // Wake an idle writer so that it sees the close and stops.
    if (idle_ && waker_) {
      idle_ = false;
      wake = true;
    }
  }
  if (wake) waker_();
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
