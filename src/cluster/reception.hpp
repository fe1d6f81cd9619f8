#pragma once
// The receiving side's judgement of each frame that reaches the instance's
// channel: authentic or not, from a live epoch of its sender or a dead one,
// new, already received, or after a gap.
//
// Per sender it keeps the latest epoch heard and the last sequence number
// handed on in it. A newer epoch means the sender registered anew and
// numbers from 1 again: what it sent under the older ones is stale from then
// on, and so is anything under an epoch the death watch found dead. The
// first frame of an epoch is expected to be 1 whoever is new: an instance's
// id is drawn afresh by each process and its numbers to each destination
// start at 1 in each of its epochs, so a higher first number means frames
// were lost (the subscriber was away when they were published).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cluster/frame.hpp"
#include "cluster/link_counters.hpp"
#include "cluster/mac.hpp"

namespace quorlane::cluster {

class Reception {
 public:
  Reception(std::string self, std::string_view secret, LinkCounters& counters);

  enum class Verdict { Deliver, Forged, Stale, Duplicate };
  struct Outcome {
    Verdict verdict = Verdict::Forged;
    // Deliver only: frames before this one were lost.
    bool gap = false;
    FrameView frame;  // points into the bytes received; empty when forged
  };
  // One thread at a time (the subscriber's).
  Outcome receive(std::string_view bytes);

  // Any thread: the death watch found `id` dead at `epoch` (or, unknown,
  // at the latest epoch heard from it). Its frames of that epoch and older
  // are stale from now on.
  void markDead(const std::string& id, std::optional<std::uint64_t> epoch);

 private:
  struct Sender {
    std::uint64_t epoch = 0;
    // The last sequence number handed on in `epoch` (0: none yet). Kept
    // rather than the next one expected, which would overflow after the
    // largest.
    std::uint64_t last = 0;
    std::uint64_t deadThrough = 0;
  };
  using Clock = std::chrono::steady_clock;

  void noteRefused(const char* what, std::uint64_t& since, Clock::time_point& nextLog);

  std::string self_;
  Mac mac_;
  LinkCounters& counters_;
  std::mutex mu_;
  std::unordered_map<std::string, Sender> senders_;  // guarded by mu_
  // Refusals are logged a line every few seconds at most: a flood of them
  // must not become a flood of log lines.
  std::uint64_t forgedSinceLog_ = 0;
  Clock::time_point nextForgedLog_{};
  std::uint64_t staleSinceLog_ = 0;
  Clock::time_point nextStaleLog_{};
};

}  // namespace quorlane::cluster
