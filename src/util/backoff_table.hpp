#pragma once
// Failures counted per key (an address, an account), each key held back
// once it has failed too often: a few failures are free (typing happens);
// after them each failure makes the key wait before its next attempt, twice
// as long as the time before, up to a ceiling. A success forgets the key. A
// key quiet for the longest wait after its own wait ended is forgotten too,
// and the table has a cap, so no flood of keys grows it without bound.
//
// The caller passes the time, so tests drive it. The table takes no lock:
// its owner decides what has to happen in one step with it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorlane::util {

struct BackoffLimits {
  // Failures in a row that cost nothing.
  std::int64_t freeFailures = 5;
  // The wait after the first failure past the free ones; each further
  // failure doubles it. Zero turns the waiting off.
  std::chrono::milliseconds firstBackoff{1000};
  std::chrono::milliseconds maxBackoff{300000};
  // Keys remembered at once; past this the one closest to being forgotten
  // anyway makes room.
  std::size_t tracked = 10000;
};

class BackoffTable {
 public:
  using Clock = std::chrono::steady_clock;

  struct Wait {
    // What is left of the wait.
    Clock::duration left{};
    std::int64_t failures = 0;
    // The first look at this wait, so that a flood of refused attempts
    // makes one log line, not one each.
    bool first = false;
  };
  struct Charge {
    // The wait now owed before the next attempt (zero while free failures
    // remain).
    Clock::duration wait{};
    // The failures in a row so far.
    std::int64_t failures = 0;
  };

  // Settings come from the environment: nonsense is made harmless rather
  // than fatal.
  explicit BackoffTable(BackoffLimits limits);

  // The wait `key` still owes at `now`, or nothing when it may try.
  std::optional<Wait> owed(const std::string& key, Clock::time_point now);
  // Counts a failure of `key` at `now`. An attempt whose answer takes time
  // is charged before it is made, so attempts racing on several
  // connections cannot all slip into one window; a success then clears it.
  Charge charge(const std::string& key, Clock::time_point now);
  // The key succeeded: its failures are forgotten.
  void clear(const std::string& key);
  // A charged attempt came to no verdict (the check itself failed): the
  // failure is taken back, and the wait it set with it.
  void refund(const std::string& key) { forgive(key, 1); }
  // Takes back `n` of the key's failures (all of them at most), and the
  // wait they set.
  void forgive(const std::string& key, std::int64_t n);
  // The failures counted for `key` now.
  std::int64_t failures(const std::string& key) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::int64_t failures = 0;
    Clock::time_point chargedAt;
    Clock::time_point blockedUntil;
    bool waitSeen = false;
  };

  Clock::duration backoffAfter(std::int64_t failures) const;
  Clock::time_point expiry(const Entry& e) const { return e.blockedUntil + limits_.maxBackoff; }
  void makeRoom(Clock::time_point now);

  BackoffLimits limits_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace quorlane::util
