#pragma once
// The bounded outgoing queue of one connection. It is shared between the
// connection (whose writer drains it) and the room seat the connection holds,
// so it lives here rather than in the network code.
//
// `push` never blocks: it drops the message when the queue already holds its
// capacity of text messages, or when the queue is closed. Audio frames have a
// small budget of their own, so a listener that cannot keep up loses audio
// and never has text pushed out by it.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorlane::util {

struct OutMessage {
  std::shared_ptr<const std::string> data;
  bool binary = false;
};

class SendQueue {
 public:
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::size_t kAudioBudget = 32;

  explicit SendQueue(std::size_t capacity = kCapacity, std::size_t audioBudget = kAudioBudget);

  // Called (outside the queue's lock) when a push finds the queue idle: the
  // writer has drained everything and waits to be woken. Set it once, before
  // the queue is shared.
  void setWaker(std::function<void()> waker);

  bool push(std::string text);
  bool push(std::shared_ptr<const std::string> text);
  bool pushAudio(std::shared_ptr<const std::string> frame);

  // Moves every queued message into `out` (appending). When nothing is
  // queued, marks the queue idle so that the next push wakes the writer, and
  // returns false.
  bool drain(std::vector<OutMessage>& out);

  // After close, pushes are dropped and drain gives nothing.
  void close();
  bool closed() const;
  std::size_t size() const;

 private:
  bool pushMessage(OutMessage msg);

  const std::size_t capacity_;
  const std::size_t audioBudget_;
  mutable std::mutex mu_;
  // Empty until the first message: an idle connection holds no buffer.
  std::vector<OutMessage> items_;
  std::size_t textCount_ = 0;
  std::size_t audioCount_ = 0;
  bool idle_ = false;
  bool closed_ = false;
  std::function<void()> waker_;
};

}  // namespace quorlane::util
