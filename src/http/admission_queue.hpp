#pragma once
// The connections the table may close to make room for newcomers when it is
// nearly full: those that wait for something whose lack costs nobody but
// themselves (a request head, a WebSocket client's first message). Each
// waits in a queue of its own kind, oldest first, linked through itself, so
// queueing, leaving and picking the oldest are a few pointer moves and an
// accept never walks the table. The queues are guarded by the table's lock.

#include <cstddef>
#include <cstdint>

namespace quorlane::http {

enum class Waiting : std::uint8_t { Nothing, RequestHead, FirstMessage };

// A connection that may be closed to make room. It is queued while it waits
// (ConnectionSlot::startWaiting) and must leave the queue
// (ConnectionSlot::stopWaiting) before it is destroyed.
class Evictable {
 public:
  // Called on the accepting thread with the table's lock held, once the
  // connection has been taken out of its queue. It must only hand the close
  // to the connection's own executor, where the connection closes itself if
  // it still waits as it did when it was queued with `serial`: in between
  // it may have got what it waited for, and then it is left alone.
  virtual void evict(std::uint32_t serial) = 0;
  // Changes each time the connection is queued; read on the connection's
  // own thread, which is the only one that changes it.
  std::uint32_t waitSerial() const { return serial_; }

 protected:
  Evictable() = default;
  ~Evictable() = default;
  Evictable(const Evictable&) = delete;
  Evictable& operator=(const Evictable&) = delete;

 private:
  friend class AdmissionQueue;
  friend class ConnectionTable;
  Evictable* prev_ = nullptr;
  Evictable* next_ = nullptr;
  // Steady-clock milliseconds when it was queued, in a word that wraps
  // every 49 days: ages are differences, right for any connection younger
  // than that, and every connection holds one of these.
  std::uint32_t since_ = 0;
  // Sixteen bits are plenty: a serial only has to differ from the one an
  // eviction was sent with until the connection's own thread has run it,
  // and a connection is queued again at most once per request it reads.
  std::uint16_t serial_ = 0;
  Waiting waiting_ = Waiting::Nothing;
};

// Oldest at the front. Not thread-safe: the table's lock guards it.
class AdmissionQueue {
 public:
  void push(Evictable& e);
  void remove(Evictable& e);
  Evictable* front() const { return head_; }
  std::size_t size() const { return size_; }

 private:
  Evictable* head_ = nullptr;
  Evictable* tail_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quorlane::http
