#pragma once
// Holds back an address that keeps getting the admin password wrong. A few
// failures are free (typing happens); after them each failure makes the
// address wait before its next attempt, twice as long as the time before,
// up to a ceiling. A success forgets the address. An attempt inside the
// waiting time is refused without looking at the password, so guessing
// costs time no matter how many connections the guesser opens.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorlane::admin {

struct LoginLimits {
  // Failures in a row that cost nothing.
  std::int64_t freeFailures = 5;
  // The wait after the first failure past the free ones; each further
  // failure doubles it. Zero turns the waiting off.
  std::chrono::milliseconds firstBackoff{1000};
  std::chrono::milliseconds maxBackoff{300000};
  // Addresses remembered at once; past this the one closest to being
  // forgotten anyway makes room.
  std::size_t trackedAddresses = 10000;
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Outcome {
    enum class Kind { Accepted, Failed, Refused };
    Kind kind = Kind::Accepted;
    // Failed: the wait now owed before the next attempt (zero while free
    // failures remain). Refused: what is left of it.
    Clock::duration wait{};
    // Failed: the failures in a row so far.
    std::int64_t failures = 0;
    // Refused: the first refusal of this waiting time, so that a flood of
    // refused attempts makes one log line, not one each.
    bool firstRefusal = false;
  };

  explicit LoginThrottle(LoginLimits limits);

  // One attempt from `key`: refused while it must wait, otherwise
  // `passwordMatches` decides and its outcome is recorded in the same step,
  // so attempts racing on several connections cannot all slip into one
  // window.
  Outcome attempt(const std::string& key, Clock::time_point now,
                  const std::function<bool()>& passwordMatches);

  std::size_t trackedCount() const;

 private:
  struct Entry {
    std::int64_t failures = 0;
    Clock::time_point blockedUntil;
    bool refusalLogged = false;
  };

  Clock::duration backoffAfter(std::int64_t failures) const;
  // An address quiet for the longest wait after its own waiting time ended
  // starts afresh.
  Clock::time_point expiry(const Entry& e) const { return e.blockedUntil + limits_.maxBackoff; }
  void makeRoom(Clock::time_point now);

  LoginLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// What the throttle counts by, from "address:port" as the server records the
// peer: the address without the port; an IPv4 peer seen through a
// dual-stack socket as its IPv4 address; an IPv6 peer by its /64 network,
// since one subscriber is usually handed a whole /64 and could otherwise
// try from a fresh address each time.
std::string loginThrottleKey(std::string_view remoteAddress);

}  // namespace quorlane::admin
