#pragma once
// Holds back an address that keeps getting the admin password wrong. A few
// failures are free (typing happens); after them each failure makes the
// address wait before its next attempt, twice as long as the time before,
// up to a ceiling. A success forgets the address. An attempt inside the
// waiting time is refused without looking at the password, so guessing
// costs time no matter how many connections the guesser opens.
//
// Addresses are cheap to an attacker, so the passwords looked at from all
// addresses together have a budget as well (a token bucket). The real
// administrator still gets in while it is spent: an address that logged in
// during this run, and any address listed as trusted, is not charged to it
// (only its own backoff applies); and the budget refills every second, so
// from elsewhere a retry after the Retry-After of the answer soon lands.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/backoff_table.hpp"
#include "util/token_bucket.hpp"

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
  // Passwords looked at per second from all addresses together, and how
  // many at once after a quiet spell; a rate of 0 turns the budget off.
  double checksPerSecond = 2;
  double checkBurst = 10;
  // Addresses (as loginThrottleKey gives them) never charged to that budget.
  std::vector<std::string> trustedAddresses;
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
    // Refused because the budget of all addresses was spent, not for this
    // address's own failures.
    bool overall = false;
  };

  explicit LoginThrottle(LoginLimits limits);

  // One attempt from `key`: refused while it must wait or the budget of
  // all addresses is spent, otherwise `passwordMatches` decides and its
  // outcome is recorded in the same step, so attempts racing on several
  // connections cannot all slip into one window.
  Outcome attempt(const std::string& key, Clock::time_point now,
                  const std::function<bool()>& passwordMatches);

  std::size_t trackedCount() const;

 private:
  // Addresses that logged in, newest last; a few are enough to let the
  // administrator's own machines past the budget.
  static constexpr std::size_t kRememberedSuccesses = 16;
  bool chargedToBudget(const std::string& key) const;

  const std::vector<std::string> trusted_;
  mutable std::mutex mutex_;
  util::BackoffTable failures_;
  const util::RateLimit budgetLimit_;
  util::TokenBucket budget_;
  std::vector<std::string> succeeded_;
};

// What the throttle counts by, from "address:port" as the server records the
// peer: the address without the port; an IPv4 peer seen through a
// dual-stack socket as its IPv4 address; an IPv6 peer by its /64 network,
// since one subscriber is usually handed a whole /64 and could otherwise
// try from a fresh address each time.
std::string loginThrottleKey(std::string_view remoteAddress);

}  // namespace quorlane::admin
