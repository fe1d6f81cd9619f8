#include "util/backoff_table.hpp"

#include <algorithm>

namespace quorlane::util {

BackoffTable::BackoffTable(BackoffLimits limits) : limits_(limits) {
  limits_.freeFailures = std::max<std::int64_t>(limits_.freeFailures, 0);
  limits_.firstBackoff = std::max(limits_.firstBackoff, std::chrono::milliseconds(0));
  limits_.maxBackoff = std::max(limits_.maxBackoff, limits_.firstBackoff);
  limits_.tracked = std::max<std::size_t>(limits_.tracked, 1);
}

BackoffTable::Clock::duration BackoffTable::backoffAfter(std::int64_t failures) const {
  if (failures < limits_.freeFailures || limits_.firstBackoff.count() == 0) return {};
  // Doubling by steps rather than by a shift: the count can be large, and
  // the ceiling is reached within a few dozen steps anyway.
  auto wait = limits_.firstBackoff;
  for (std::int64_t i = limits_.freeFailures; i < failures && wait < limits_.maxBackoff; ++i) wait *= 2;
  return std::min(wait, limits_.maxBackoff);
}

std::optional<BackoffTable::Wait> BackoffTable::owed(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (expiry(it->second) <= now) {
    entries_.erase(it);
    return std::nullopt;
  }
  Entry& e = it->second;
  if (now >= e.blockedUntil) return std::nullopt;
  Wait wait{e.blockedUntil - now, e.failures, !e.waitSeen};
  e.waitSeen = true;
  return wait;
}

BackoffTable::Charge BackoffTable::charge(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it != entries_.end() && expiry(it->second) <= now) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    if (entries_.size() >= limits_.tracked) makeRoom(now);
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& e = it->second;
  e.failures += 1;
  e.chargedAt = now;
  Clock::duration wait = backoffAfter(e.failures);
  e.blockedUntil = now + wait;
  e.waitSeen = false;
  return Charge{wait, e.failures};
}

void BackoffTable::clear(const std::string& key) { entries_.erase(key); }

void BackoffTable::forgive(const std::string& key, std::int64_t n) {
  auto it = entries_.find(key);
  if (it == entries_.end() || n <= 0) return;
  Entry& e = it->second;
  e.failures -= n;
  if (e.failures <= 0) {
    entries_.erase(it);
    return;
  }
  e.blockedUntil = e.chargedAt + backoffAfter(e.failures);
}

std::int64_t BackoffTable::failures(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.failures;
}

void BackoffTable::makeRoom(Clock::time_point now) {
  // Linear in the table, but only when it is full, and the table is
  // bounded: cheaper than keeping a second index ordered by expiry.
  std::erase_if(entries_, [&](const auto& kv) { return expiry(kv.second) <= now; });
  if (entries_.size() < limits_.tracked) return;
  auto soonest = std::min_element(entries_.begin(), entries_.end(), [&](const auto& a, const auto& b) {
    return expiry(a.second) < expiry(b.second);
  });
  entries_.erase(soonest);
}

}  // namespace quorlane::util
