#pragma once
// Whether each instance a run spans is still there, judged from one probe
// connection per instance that sends a heartbeat now and then: an instance
// whose probe connection ended, or that has left a heartbeat unanswered for
// longer than the silence allowed, is dropped for the rest of the run. The
// players connected to it are let go rather than waited for, so that the run
// still ends at its duration and says what was lost.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "clock.hpp"

namespace quorlane::load {

class InstanceWatch {
 public:
  // Generous next to a heartbeat's round trip under load, short next to a
  // run.
  static constexpr std::chrono::milliseconds kSilence{3'000};

  explicit InstanceWatch(std::size_t instances, std::chrono::milliseconds silence = kSilence);

  // A heartbeat went to instance `i`, or its answer came. The probe keeps
  // one heartbeat in flight at a time; the silence counts from the first
  // heartbeat sent since the last answer.
  void sent(std::size_t i, TimePoint at);
  void answered(std::size_t i);
  // The probe connection to `i` ended or never opened.
  void lost(std::size_t i);

  // The instances judged dropped at `now` that were not before, each
  // reported once.
  std::vector<std::size_t> check(TimePoint now);
  bool dropped(std::size_t i) const { return i < instances_.size() && instances_[i].dropped; }
  std::size_t droppedCount() const;

 private:
  struct Instance {
    // The heartbeat still unanswered.
    std::optional<TimePoint> waitingSince;
    bool lost = false;
    bool dropped = false;
  };
  std::chrono::milliseconds silence_;
  std::vector<Instance> instances_;
};

}  // namespace quorlane::load
