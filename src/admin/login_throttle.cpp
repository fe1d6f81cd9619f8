#include "admin/login_throttle.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quorlane::admin {

namespace {

util::BackoffLimits backoffOf(const LoginLimits& l) {
  return util::BackoffLimits{l.freeFailures, l.firstBackoff, l.maxBackoff, l.trackedAddresses};
}

}  // namespace

LoginThrottle::LoginThrottle(LoginLimits limits)
    : trusted_(limits.trustedAddresses),
      failures_(backoffOf(limits)),
      // The bucket starts full at the clock's origin: any real time is past
      // it, so the first attempts find the whole burst.
      budgetLimit_{limits.checksPerSecond, limits.checkBurst},
      budget_(budgetLimit_, Clock::time_point()) {}

bool LoginThrottle::chargedToBudget(const std::string& key) const {
  return std::find(trusted_.begin(), trusted_.end(), key) == trusted_.end() &&
         std::find(succeeded_.begin(), succeeded_.end(), key) == succeeded_.end();
}

LoginThrottle::Outcome LoginThrottle::attempt(const std::string& key, Clock::time_point now,
                                              const std::function<bool()>& passwordMatches) {
  std::lock_guard lock(mutex_);
  if (auto wait = failures_.owed(key, now)) {
    return Outcome{Outcome::Kind::Refused, wait->left, wait->failures, wait->first};
  }
  if (chargedToBudget(key) && !budget_.take(budgetLimit_, now)) {
    // One log line per spell of refusals, however many addresses join in.
    bool first = budget_.refusedSinceFull() == 1;
    return Outcome{Outcome::Kind::Refused, budget_.untilToken(budgetLimit_, now), 0, first, true};
  }
  if (passwordMatches()) {
    failures_.clear(key);
    std::erase(succeeded_, key);
    if (succeeded_.size() >= kRememberedSuccesses) succeeded_.erase(succeeded_.begin());
    succeeded_.push_back(key);
    return Outcome{};
  }
  auto charged = failures_.charge(key, now);
  return Outcome{Outcome::Kind::Failed, charged.wait, charged.failures, false};
}

std::size_t LoginThrottle::trackedCount() const {
  std::lock_guard lock(mutex_);
  return failures_.size();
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
