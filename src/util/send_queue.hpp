#pragma once
// The bounded outgoing queue of one connection. It is shared between the
// connection (whose writer drains it) and the room seat the connection holds,
// so it lives here rather than in the network code.
//
// `push` never blocks. Every bound counts each message until the writer has
// finished with it, not only until it drains it: the batch the writer holds
// is memory too, and a peer that stops reading keeps it there for good.
// - Text messages: at most `capacity` not yet written; further ones are
//   dropped (a slow reader loses messages).
// - Text bytes: at most `byteBudget` not yet written. A push that would go
//   over marks the queue overflowing: everything queued is dropped, every
//   later push is refused, and the writer is woken so that it ends the
//   connection. A reader that slow cannot be brought up to date anyway, and
//   dropping alone would let big messages pin megabytes per connection.
// - Audio frames have a small count and a byte budget of their own, so a
//   listener that cannot keep up loses audio, never has text pushed out by
//   it, and is never disconnected for it. When either is full, the oldest
//   frames still queued make room for the new one: late audio is worth less
//   than fresh audio.
// Text leaves before audio: the writer drains every queued text message
// ahead of the queued frames, and can take the audio a slice at a time, so
// an answer to a player waits behind at most one slice of voice, never
// behind everything queued for them.
// A buffer shared by many queues (one broadcast) counts fully in each.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "util/small_mutex.hpp"

namespace quorlane::util {

struct OutMessage {
  std::shared_ptr<const std::string> data;
  bool binary = false;
};

class SendQueue {
 public:
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::size_t kAudioBudget = 32;
  static constexpr std::size_t kByteBudget = 4 * 1024 * 1024;
  static constexpr std::size_t kAudioByteBudget = 256 * 1024;

  explicit SendQueue(std::size_t capacity = kCapacity, std::size_t audioBudget = kAudioBudget,
                     std::size_t byteBudget = kByteBudget, std::size_t audioByteBudget = kAudioByteBudget);

  // `wake(target)` is called (outside the queue's lock) when the writer has
  // to look at the queue: a push found it idle (the writer has drained
  // everything and waits to be woken), it was closed while idle, or it
  // overflowed. The target is held weakly: a queue that outlives its
  // connection (a seat still holds it) wakes nobody. A plain function and a
  // weak pointer rather than a std::function: no allocation per queue, and
  // every connection has one. Set it once, before the queue is shared.
  using WakeFunction = void (*)(const std::shared_ptr<void>& target);
  void setWaker(std::weak_ptr<void> target, WakeFunction wake);

  bool push(std::string text);
  bool push(std::shared_ptr<const std::string> text);
  // False when the frame was dropped: bigger than the whole audio budget,
  // or the budget is taken by frames the writer already holds. Frames
  // pushed out to make room count as dropped.
  bool pushAudio(std::shared_ptr<const std::string> frame);

  // Moves every queued text message into `out` (appending), then the oldest
  // queued audio frames while their bytes stay within `audioBytes` (at least
  // one frame), and lets go of the queue's buffers once they are empty, so
  // that an idle connection holds none. When nothing is queued, marks the
  // queue idle so that the next push wakes the writer, and returns false.
  bool drain(std::vector<OutMessage>& out, std::size_t audioBytes = std::numeric_limits<std::size_t>::max());
  // The writer is done with a drained message (written, or given up): it
  // stops counting against the bounds. Call it before letting go of the
  // message's data.
  void written(const OutMessage& msg);

  // After close, pushes are dropped and drain gives nothing.
  void close();
  bool closed() const;
  // After seal, pushes are dropped but drain still gives what was queued
  // before: the last words to a connection that is being ended. Wakes an
  // idle writer, so that it sees the seal once the queue is empty.
  void seal();
  bool sealed() const;
  // A push went over the byte budget; the queue takes nothing any more.
  bool overflowed() const;
  // Messages queued and not yet drained.
  std::size_t size() const;

 private:
  bool pushText(OutMessage msg);
  // Under the lock: makes room for a frame of `bytes` by dropping the
  // oldest queued frames; false when what the writer holds leaves none.
  bool makeAudioRoom(std::size_t bytes);
  void dropQueued();

  // The bounds, shared by every queue made with the same ones: the server
  // has one set for all its connections, so no queue carries a copy.
  // Byte budgets past four gigabytes are no budgets a connection could
  // reach, so the counts of bytes fit a word as the others do.
  struct Bounds {
    std::uint32_t capacity;
    std::uint32_t audioBudget;
    std::uint32_t byteBudget;
    std::uint32_t audioByteBudget;
    bool operator==(const Bounds&) const = default;
  };
  static const Bounds& sharedBounds(const Bounds& bounds);

  // Every connection has a queue, so its fields are packed: the counts
  // are a few hundred at most.
  const Bounds& bounds_;
  mutable SmallMutex mu_;
  bool idle_ = false;
  bool closed_ = false;
  bool sealed_ = false;
  bool overflowed_ = false;
  // A vector cut down to one pointer and two counts (a few hundred
  // messages at most): most queues are empty most of the time.
  class Items {
   public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    OutMessage* begin() { return data_.get(); }
    OutMessage* end() { return data_.get() + size_; }
    void push(OutMessage msg);
    // Keeps the first `n`, letting go of the memory when that is none.
    void truncate(std::size_t n);
    // Lets go of the memory; the smallest buffer is kept for the thread's
    // next first push (see send_queue.cpp).
    void release();

   private:
    std::unique_ptr<OutMessage[]> data_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
  };

  // Text and audio in the order they came; drain takes the text out first.
  // Empty until a message comes, and again once the writer has drained it.
  Items items_;
  // Not yet written: queued plus drained into the writer's batch.
  std::uint32_t textCount_ = 0;
  std::uint32_t audioCount_ = 0;
  std::uint32_t textBytes_ = 0;
  std::uint32_t audioBytes_ = 0;
  void wake() const;

  std::weak_ptr<void> wakeTarget_;
  WakeFunction wake_ = nullptr;
};

}  // namespace quorlane::util
