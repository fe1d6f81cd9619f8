#pragma once
// A mutex of four bytes, for objects there are tens of thousands of (one
// per connection): std::mutex takes forty. It sleeps in the kernel while
// another thread holds it (through std::atomic's wait, a futex on Linux),
// so a long wait burns no CPU, and it takes no system call when nobody
// waits. Not recursive, not fair, no try_lock: for short sections that
// only touch memory, which is all its users have.
//
// The word is 0 when free, 1 when held, 2 when held and someone may be
// sleeping on it: only an unlock that sees 2 has anyone to wake.

#include <atomic>
#include <cstdint>

namespace quorlane::util {

class SmallMutex {
 public:
  SmallMutex() = default;
  SmallMutex(const SmallMutex&) = delete;
  SmallMutex& operator=(const SmallMutex&) = delete;

  void lock() noexcept {
    std::uint32_t seen = kFree;
    if (word_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    // Contended: mark it so the holder wakes us, and sleep until it is free.
    if (seen != kContended) seen = word_.exchange(kContended, std::memory_order_acquire);
    while (seen != kFree) {
      word_.wait(kContended, std::memory_order_relaxed);
      seen = word_.exchange(kContended, std::memory_order_acquire);
    }
  }

  void unlock() noexcept {
    if (word_.exchange(kFree, std::memory_order_release) == kContended) word_.notify_one();
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kContended = 2;
  std::atomic<std::uint32_t> word_{kFree};
};

}  // namespace quorlane::util
