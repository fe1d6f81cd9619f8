#include "util/send_queue.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>

#include "metrics/counters.hpp"

namespace quorlane::util {

namespace {

std::uint32_t narrow(std::size_t count) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// A handful of distinct sets in a process (the server's, the default one,
// those of tests), each kept for good, even past the end of main, so a
// queue may point at its set whatever outlives what.
const SendQueue::Bounds& SendQueue::sharedBounds(const Bounds& bounds) {
  static auto* mu = new std::mutex;
  static auto* kept = new std::deque<Bounds>;
  std::lock_guard lock(*mu);
  auto it = std::find(kept->begin(), kept->end(), bounds);
  return it != kept->end() ? *it : kept->emplace_back(bounds);
}

SendQueue::SendQueue(std::size_t capacity, std::size_t audioBudget, std::size_t byteBudget,
                     std::size_t audioByteBudget)
    : bounds_(sharedBounds(
          Bounds{narrow(capacity), narrow(audioBudget), narrow(byteBudget), narrow(audioByteBudget)})) {}

namespace {

constexpr std::uint32_t kFirstCapacity = 4;

// A queue lets go of its buffer each time the writer drains it, so that an
// idle connection holds none, and the next message takes a new one: one
// allocation and one free for nearly every message sent. Each thread keeps
// a few buffers of the first size that queues gave back, for the next
// queues it pushes into: an answer is pushed and drained on its
// connection's loop, and a room's broadcast (six members at most) on its
// members' loop, so the buffers mostly go round on one thread. Any thread
// may hand a buffer on: it is plain memory.
// Plain pointers, so that the list outlives every other object of the
// thread: a queue released while the thread ends finds it still there,
// closed, and frees its buffer as before.
struct SpareBuffers {
  static constexpr std::size_t kKept = 8;
  std::array<OutMessage*, kKept> kept;
  std::size_t count;
  bool closed;
};
thread_local constinit SpareBuffers spareBuffers{};

// Frees the thread's spare buffers when it ends; made with the first one.
struct SpareBuffersReaper {
  bool armed = false;
  SpareBuffersReaper() = default;
  SpareBuffersReaper(const SpareBuffersReaper&) = delete;
  SpareBuffersReaper& operator=(const SpareBuffersReaper&) = delete;
  ~SpareBuffersReaper() {
    while (spareBuffers.count > 0) delete[] spareBuffers.kept[--spareBuffers.count];
    spareBuffers.closed = true;
  }
};
thread_local SpareBuffersReaper spareBuffersReaper;

}  // namespace

void SendQueue::Items::release() {
  SpareBuffers& spare = spareBuffers;
  if (capacity_ == kFirstCapacity && spare.count < SpareBuffers::kKept && !spare.closed) {
    for (std::uint32_t i = 0; i < size_; ++i) data_[i] = OutMessage{};
    if (spare.count == 0) spareBuffersReaper.armed = true;
    spare.kept[spare.count++] = data_.release();
  }
  data_.reset();
  size_ = capacity_ = 0;
}

void SendQueue::Items::push(OutMessage msg) {
  if (size_ == capacity_) {
    if (SpareBuffers& spare = spareBuffers; capacity_ == 0 && spare.count > 0) {
      data_.reset(spare.kept[--spare.count]);
      capacity_ = kFirstCapacity;
      data_[size_++] = std::move(msg);
      return;
    }
    const std::uint32_t bigger = capacity_ == 0 ? kFirstCapacity : 2 * capacity_;
    auto moved = std::make_unique<OutMessage[]>(bigger);
    std::move(begin(), end(), moved.get());
    data_ = std::move(moved);
    capacity_ = bigger;
  }
  data_[size_++] = std::move(msg);
}

void SendQueue::Items::truncate(std::size_t n) {
  if (n == 0) {
    release();
    return;
  }
  for (std::size_t i = n; i < size_; ++i) data_[i] = OutMessage{};
  size_ = narrow(n);
}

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

bool SendQueue::push(std::shared_ptr<const std::string> text) {
  return pushText(OutMessage{std::move(text), false});
}

bool SendQueue::pushText(OutMessage msg) {
  bool mustWake = false;
  bool accepted = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || sealed_ || overflowed_) return false;
    if (textCount_ >= bounds_.capacity) {
      metrics::add(metrics::Event::TextDropped);
      return false;
    }
    if (msg.data->size() > bounds_.byteBudget - textBytes_) {
      overflowed_ = true;
      // Everything queued goes, with this message.
      metrics::add(metrics::Event::TextDropped);
      dropQueued();
    } else {
      ++textCount_;
      textBytes_ += narrow(msg.data->size());
      items_.push(std::move(msg));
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
    audioBytes_ += narrow(frame->size());
    items_.push(OutMessage{std::move(frame), true});
    if (wake_ && idle_) {
      idle_ = false;
      mustWake = true;
    }
  }
  if (mustWake) wake();
  return true;
}

bool SendQueue::makeAudioRoom(std::size_t bytes) {
  if (bytes > bounds_.audioByteBudget || bounds_.audioBudget == 0) return false;
  auto full = [&] {
    return audioCount_ >= bounds_.audioBudget || bytes > bounds_.audioByteBudget - audioBytes_;
  };
  if (!full()) return true;
  // A few hundred messages at most, and only while a listener cannot keep
  // up: one pass is cheaper than any structure that would cost every idle
  // connection memory.
  std::size_t dropped = 0;
  auto kept = std::remove_if(items_.begin(), items_.end(), [&](const OutMessage& m) {
    if (!m.binary || !full()) return false;
    --audioCount_;
    audioBytes_ -= narrow(m.data->size());
    ++dropped;
    return true;
  });
  items_.truncate(static_cast<std::size_t>(kept - items_.begin()));
  metrics::add(metrics::Event::AudioDropped, dropped);
  // The rest of the budget is in the writer's hands.
  return audioCount_ < bounds_.audioBudget && bytes <= bounds_.audioByteBudget - audioBytes_;
}

void SendQueue::dropQueued() {
  const auto audio = static_cast<std::size_t>(
      std::count_if(items_.begin(), items_.end(), [](const OutMessage& m) { return m.binary; }));
  metrics::add(metrics::Event::TextDropped, items_.size() - audio);
  metrics::add(metrics::Event::AudioDropped, audio);
  // Give the memory back now rather than when the connection is gone.
  items_.release();
}

bool SendQueue::drain(std::vector<OutMessage>& out, std::size_t audioBytes) {
  std::lock_guard lock(mu_);
  if (closed_ || overflowed_ || items_.empty()) {
    idle_ = true;
    return false;
  }
  if (audioCount_ == 0) {
    // Text alone, by far the most common: everything goes, in order.
    out.insert(out.end(), std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.release();
    return true;
  }
  for (auto& m : items_) {
    if (!m.binary) out.push_back(std::move(m));
  }
  // Then the oldest frames; the first goes whatever its size, so that
  // audio always moves. The frames left keep their order.
  std::size_t kept = 0;
  std::size_t taken = 0;
  std::size_t left = audioBytes;
  bool taking = true;
  for (auto& m : items_) {
    if (!m.binary) continue;
    const std::size_t size = m.data->size();
    taking = taking && (taken == 0 || size <= left);
    if (taking) {
      ++taken;
      left -= std::min(size, left);
      out.push_back(std::move(m));
    } else {
      items_.begin()[kept++] = std::move(m);
    }
  }
  items_.truncate(kept);
  return true;
}

void SendQueue::written(const OutMessage& msg) {
  std::lock_guard lock(mu_);
  // Closing or overflowing ends the counting for good.
  if (closed_ || overflowed_) return;
  if (msg.binary) {
    --audioCount_;
    audioBytes_ -= narrow(msg.data->size());
  } else {
    --textCount_;
    textBytes_ -= narrow(msg.data->size());
  }
}

void SendQueue::close() {
  bool mustWake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    items_.release();
    textCount_ = audioCount_ = 0;
    textBytes_ = audioBytes_ = 0;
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
