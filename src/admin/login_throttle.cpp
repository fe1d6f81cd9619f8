/*
 * Counts failed logins per key and decides whether an attempt may have its password checked yet.
 * attempt() drops an expired entry, refuses during a wait, and otherwise runs the check, then
 * erases the entry or records the failure with its new wait. One mutex covers the table for the
 * whole attempt, and makeRoom relies on the caller holding it.
 */
#include "admin/login_throttle.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quorlane::admin {

LoginThrottle::LoginThrottle(LoginLimits limits) : limits_(limits) {
  // Settings come from the environment: nonsense is made harmless rather
  // than fatal.
  limits_.freeFailures = std::max<std::int64_t>(limits_.freeFailures, 0);
  limits_.firstBackoff = std::max(limits_.firstBackoff, std::chrono::milliseconds(0));
  // Comes after firstBackoff is clamped, as it builds on it: a first wait of 1000 ms with a
  // ceiling of 500 ms raises the ceiling to 1000 ms.
  limits_.maxBackoff = std::max(limits_.maxBackoff, limits_.firstBackoff);
  // With a limit of 0, makeRoom could be called on an empty table and would erase the end
  // iterator.
  limits_.trackedAddresses = std::max<std::size_t>(limits_.trackedAddresses, 1);
}

LoginThrottle::Clock::duration LoginThrottle::backoffAfter(std::int64_t failures) const {
  if (failures < limits_.freeFailures || limits_.firstBackoff.count() == 0) return {};
  // Doubling by steps rather than by a shift: the count can be large, and
  // the ceiling is reached within a few dozen steps anyway.
  auto wait = limits_.firstBackoff;
  // With the defaults the fifth failure waits 1 s, the sixth 2 s and the thirteenth 256 s; the
  // fourteenth doubles to 512 s and is cut to 300 s below.
  for (std::int64_t i = limits_.freeFailures; i < failures && wait < limits_.maxBackoff; ++i) wait *= 2;
  return std::min(wait, limits_.maxBackoff);
}

LoginThrottle::Outcome LoginThrottle::attempt(const std::string& key, Clock::time_point now,
                                              const std::function<bool()>& passwordMatches) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // Expiry is never earlier than blockedUntil, so this cannot drop an entry that is still waiting.
  if (it != entries_.end() && expiry(it->second) <= now) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (it != entries_.end() && now < it->second.blockedUntil) {
    Outcome refused{Outcome::Kind::Refused, it->second.blockedUntil - now, it->second.failures,
                    !it->second.refusalLogged};
    it->second.refusalLogged = true;
    return refused;
  }
  if (passwordMatches()) {
    if (it != entries_.end()) entries_.erase(it);
    return Outcome{};
  }
  if (it == entries_.end()) {
    // Room is made before the insertion, so the new entry cannot be the one evicted and `it` stays
    // valid.
    if (entries_.size() >= limits_.trackedAddresses) makeRoom(now);
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& e = it->second;
  e.failures += 1;
  Clock::duration wait = backoffAfter(e.failures);
  e.blockedUntil = now + wait;
  e.refusalLogged = false;
  return Outcome{Outcome::Kind::Failed, wait, e.failures, false};
}

void LoginThrottle::makeRoom(Clock::time_point now) {
  // Linear in the table, but only when it is full, and the table is
  // bounded: cheaper than keeping a second index ordered by expiry.
  std::erase_if(entries_, [&](const auto& kv) { return expiry(kv.second) <= now; });
  if (entries_.size() < limits_.trackedAddresses) return;
  auto soonest = std::min_element(entries_.begin(), entries_.end(), [&](const auto& a, const auto& b) {
    return expiry(a.second) < expiry(b.second);
  });
  entries_.erase(soonest);
}

std::size_t LoginThrottle::trackedCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string loginThrottleKey(std::string_view remoteAddress) {
  std::string address(remoteAddress.substr(0, remoteAddress.rfind(':')));
  if (address.find(':') == std::string::npos) return address;
  std::array<unsigned char, 16> bytes{};
  // Text that does not parse as IPv6 becomes the key unchanged.
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return address;
  char text[INET6_ADDRSTRLEN] = {};
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Has to come before the cut to /64: mapped addresses share their first eight bytes, so all IPv4
  // peers would otherwise fall under one key.
  if (std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    ::inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
    return text;
  }
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace quorlane::admin
