#pragma once
// Heartbeats of one connection: every "heartbeat" must be answered by one
// "heartbeat_ack", in order. Anything else arriving is an error, and so is a
// heartbeat still unanswered when the run ends.

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "clock.hpp"
#include "results.hpp"

namespace quorlane::load {

class HeartbeatLedger {
 public:
  // The frame to send.
  static constexpr std::string_view kHeartbeat = R"({"type":"heartbeat"})";

  void sent(TimePoint at) { inFlight_.push_back(at); }
  // Checks one received text frame. Returns the round trip of the heartbeat
  // it answers, or nothing when it is not a valid answer (the error is
  // counted in `results`).
  std::optional<std::uint64_t> received(std::string_view frame, TimePoint at, Results& results);
  std::size_t inFlight() const { return inFlight_.size(); }
  // Heartbeats still unanswered count as missing replies.
  void finish(Results& results);

 private:
  std::deque<TimePoint> inFlight_;
};

}  // namespace quorlane::load
