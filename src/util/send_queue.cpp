#include "util/send_queue.hpp"

#include <algorithm>
#include <iterator>

#include "metrics/counters.hpp"

namespace quorlane::util {

SendQueue::SendQueue(std::size_t capacity, std::size_t audioBudget, std::size_t byteBudget,
                     std::size_t audioByteBudget)
    : capacity_(capacity), audioBudget_(audioBudget), byteBudget_(byteBudget), audioByteBudget_(audioByteBudget) {}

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
  return pushText(OutMessage{std::make_shared<const std::string>(std::move(text)), false});
}

bool SendQueue::push(std::shared_ptr<const std::string> text) { return pushText(OutMessage{std::move(text), false}); }

bool SendQueue::pushText(OutMessage msg) {
  bool mustWake = false;
  bool accepted = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || sealed_ || overflowed_) return false;
    if (textCount_ >= capacity_) {
      metrics::add(metrics::Event::TextDropped);
      return false;
    }
    if (msg.data->size() > byteBudget_ - textBytes_) {
      overflowed_ = true;
      // Everything queued goes, with this message.
      metrics::add(metrics::Event::TextDropped);
      dropQueued();
    } else {
      ++textCount_;
      textBytes_ += msg.data->size();
      texts_.push_back(std::move(msg));
      accepted = true;
    }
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

bool SendQueue::pushAudio(std::shared_ptr<const std::string> frame) {
  bool mustWake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || sealed_ || overflowed_) return false;
    if (!makeAudioRoom(frame->size())) {
      metrics::add(metrics::Event::AudioDropped);
      return false;
    }
    ++audioCount_;
    audioBytes_ += frame->size();
    audio_.push_back(OutMessage{std::move(frame), true});
    if (wake_ && idle_) {
      idle_ = false;
      mustWake = true;
    }
  }
  if (mustWake) wake();
  return true;
}

bool SendQueue::makeAudioRoom(std::size_t bytes) {
  if (bytes > audioByteBudget_ || audioBudget_ == 0) return false;
  // A handful of frames at most: shifting the rest down is cheaper than
  // any structure that would cost an idle connection memory.
  std::size_t dropped = 0;
  while (dropped < audio_.size() &&
         (audioCount_ >= audioBudget_ || bytes > audioByteBudget_ - audioBytes_)) {
    --audioCount_;
    audioBytes_ -= audio_[dropped].data->size();
    ++dropped;
  }
  audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(dropped));
  metrics::add(metrics::Event::AudioDropped, dropped);
  // The rest of the budget is in the writer's hands.
  return audioCount_ < audioBudget_ && bytes <= audioByteBudget_ - audioBytes_;
}

void SendQueue::dropQueued() {
  metrics::add(metrics::Event::TextDropped, texts_.size());
  metrics::add(metrics::Event::AudioDropped, audio_.size());
  // Give the memory back now rather than when the connection is gone.
  std::vector<OutMessage>().swap(texts_);
  std::vector<OutMessage>().swap(audio_);
}

bool SendQueue::drain(std::vector<OutMessage>& out, std::size_t audioBytes) {
  std::lock_guard lock(mu_);
  if (closed_ || overflowed_ || (texts_.empty() && audio_.empty())) {
    idle_ = true;
    return false;
  }
  out.insert(out.end(), std::make_move_iterator(texts_.begin()), std::make_move_iterator(texts_.end()));
  std::vector<OutMessage>().swap(texts_);
  // The first frame goes whatever its size, so that audio always moves.
  std::size_t taken = 0;
  std::size_t left = audioBytes;
  for (; taken < audio_.size(); ++taken) {
    const std::size_t size = audio_[taken].data->size();
    if (taken > 0 && size > left) break;
    left -= std::min(size, left);
    out.push_back(std::move(audio_[taken]));
  }
  if (taken == audio_.size()) {
    std::vector<OutMessage>().swap(audio_);
  } else {
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  return true;
}

void SendQueue::written(const OutMessage& msg) {
  std::lock_guard lock(mu_);
  // Closing or overflowing ends the counting for good.
  if (closed_ || overflowed_) return;
  if (msg.binary) {
    --audioCount_;
    audioBytes_ -= msg.data->size();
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
    std::vector<OutMessage>().swap(texts_);
    std::vector<OutMessage>().swap(audio_);
    textCount_ = textBytes_ = audioCount_ = audioBytes_ = 0;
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
  return texts_.size() + audio_.size();
}

}  // namespace quorlane::util
