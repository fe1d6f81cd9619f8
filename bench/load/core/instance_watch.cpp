#include "instance_watch.hpp"

namespace quorlane::load {

InstanceWatch::InstanceWatch(std::size_t instances, std::chrono::milliseconds silence)
    : silence_(silence), instances_(instances) {}

void InstanceWatch::sent(std::size_t i, TimePoint at) {
  if (i >= instances_.size()) return;
  auto& s = instances_[i];
  if (!s.waitingSince) s.waitingSince = at;
}

void InstanceWatch::answered(std::size_t i) {
  if (i < instances_.size()) instances_[i].waitingSince.reset();
}

void InstanceWatch::lost(std::size_t i) {
  if (i < instances_.size()) instances_[i].lost = true;
}

std::vector<std::size_t> InstanceWatch::check(TimePoint now) {
  std::vector<std::size_t> newly;
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    auto& s = instances_[i];
    if (s.dropped) continue;
    bool silent = s.waitingSince && now - *s.waitingSince > silence_;
    if (s.lost || silent) {
      s.dropped = true;
      newly.push_back(i);
    }
  }
  return newly;
}

std::size_t InstanceWatch::droppedCount() const {
  std::size_t n = 0;
  for (const auto& s : instances_) n += s.dropped ? 1 : 0;
  return n;
}

}  // namespace quorlane::load
