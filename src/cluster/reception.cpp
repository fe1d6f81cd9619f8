#include "cluster/reception.hpp"

#include <algorithm>
#include <utility>

#include "util/log.hpp"

namespace quorlane::cluster {
namespace {

constexpr std::chrono::seconds kRefusalLogPeriod{5};

}  // namespace

Reception::Reception(std::string self, std::string_view secret, LinkCounters& counters)
    : self_(std::move(self)), mac_(secret), counters_(counters) {}

void Reception::noteRefused(const char* what, std::uint64_t& since, Clock::time_point& nextLog) {
  ++since;
  auto now = Clock::now();
  if (now < nextLog) return;
  // Never the frame itself: what failed is anyone's text.
  spdlog::warn("Cluster: dropped {} frames for {} that {}", since, self_, what);
  since = 0;
  nextLog = now + kRefusalLogPeriod;
}

Reception::Outcome Reception::receive(std::string_view bytes) {
  Outcome out;
  auto frame = decodeFrame(mac_, self_, bytes);
  if (!frame) {
    counters_.forged.fetch_add(1, std::memory_order_relaxed);
    noteRefused("failed authentication or did not parse", forgedSinceLog_, nextForgedLog_);
    return out;
  }
  out.frame = *frame;
  std::lock_guard lock(mu_);
  Sender& s = senders_[std::string(frame->sender)];
  if (frame->epoch <= s.deadThrough || frame->epoch < s.epoch) {
    counters_.stale.fetch_add(1, std::memory_order_relaxed);
    noteRefused("came from a dead epoch of their sender", staleSinceLog_, nextStaleLog_);
    out.verdict = Verdict::Stale;
    return out;
  }
  if (frame->epoch > s.epoch) {
    s.epoch = frame->epoch;
    s.last = 0;
  }
  if (frame->sequence <= s.last) {
    counters_.duplicate.fetch_add(1, std::memory_order_relaxed);
    out.verdict = Verdict::Duplicate;
    return out;
  }
  out.gap = frame->sequence - s.last > 1;
  if (out.gap) counters_.gaps.fetch_add(1, std::memory_order_relaxed);
  s.last = frame->sequence;
  out.verdict = Verdict::Deliver;
  return out;
}

void Reception::markDead(const std::string& id, std::optional<std::uint64_t> epoch) {
  std::lock_guard lock(mu_);
  Sender& s = senders_[id];
  s.deadThrough = std::max(s.deadThrough, epoch.value_or(s.epoch));
}

}  // namespace quorlane::cluster
