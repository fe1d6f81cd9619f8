#pragma once
// How fast passwords, session tokens and new accounts may be tried. A
// password login is counted against its account and against the address it
// came from: a few failures of each are free, then each costs a doubling
// wait (util::BackoffTable). A login while either must wait is refused at
// once, before the store is asked, with the same words whether or not the
// account exists. A success clears the account's count, and takes back from
// the address's count the failures on that account: the typos of one
// player behind a shared address are forgiven when they get it right, but
// a guesser cannot wipe the count of its guesses at others' accounts by
// logging into its own. An attempt is charged to its account as soon as it
// is let through, so that guesses racing at one account on many connections
// cannot all slip into one window; an address is charged only for the
// failures it has had, because many players behind one address (a school,
// a carrier's NAT, everybody coming back after a restart) log in at the
// same moment, and in-flight logins must not lock them out. A guesser's
// parallel wave from one address is still bounded by its connections and
// by each account's own count, and its first failures close the address.
// Unknown session tokens are counted per address the same way. Registrations have a rate per address and one
// for the whole server. Each table is bounded and forgets quiet entries; the tables live in this process
// only, so in a cluster each instance counts what it sees.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "util/backoff_table.hpp"
#include "util/rate_table.hpp"
#include "util/token_bucket.hpp"

namespace quorlane::handler {

struct AccountLimits {
  // Password logins, per account and per address; unknown tokens, per
  // address. `tracked` bounds each table, the registrations' one too.
  util::BackoffLimits login;
  // Registrations reaching the store, per minute; a rate of 0 turns that
  // limit off. The per-minute count may be spent at once.
  double registrationsPerMinutePerAddress = 5;
  double registrationsPerMinute = 60;
};

class AccountThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // What came of an attempt that was let through.
  enum class Verdict { Success, Failure, NoVerdict };

  explicit AccountThrottle(const AccountLimits& limits);

  // A password login of `username` from `address` (see ConnectionSlot's
  // key): nothing when it may be checked, else the refusal to answer with.
  // An attempt let through counts against the account as a failure until
  // `settlePassword`.
  std::optional<std::string> admitPassword(const std::string& username, const std::string& address,
                                           Clock::time_point now);
  // Success forgets the account's failures, and the address's on that
  // account; a failure is charged to the address at `now`; no verdict (the
  // store failed) takes the attempt back.
  void settlePassword(const std::string& username, const std::string& address, Verdict verdict,
                      Clock::time_point now);

  // The same for a token login, counted by address alone.
  std::optional<std::string> admitToken(const std::string& address, Clock::time_point now);
  void settleToken(const std::string& address, Verdict verdict, Clock::time_point now);

  // A registration from `address`: nothing when it may go to the store,
  // else the refusal.
  std::optional<std::string> admitRegistration(const std::string& address, Clock::time_point now);

  // Entries remembered now, all tables together.
  std::size_t trackedCount() const;

 private:
  // The times callers pass, made never to go back. Each caller reads the
  // clock before it takes the lock, so a thread that read it earlier may
  // come second: without this its attempt would be judged before a charge
  // made "later", and a free attempt refused for a moment (or a wait told
  // a second too long). Caller holds mu_.
  Clock::time_point inOrder(Clock::time_point now);

  mutable std::mutex mu_;
  Clock::time_point latest_{};  // guarded by mu_
  util::BackoffTable accounts_;
  util::BackoffTable passwordAddresses_;
  // Failures of each account from each address, for what a success
  // forgives at the address.
  util::BackoffTable pairs_;
  util::BackoffTable tokenAddresses_;
  util::RateTable registrationAddresses_;
  const util::RateLimit registrationLimit_;
  util::TokenBucket registrations_;
};

// "尝试次数过多，请 N 秒后再试" with the whole seconds, rounded up, of `wait`.
std::string tooManyAttemptsText(std::chrono::steady_clock::duration wait);
// "注册过于频繁，请 N 秒后再试" likewise.
std::string tooManyRegistrationsText(std::chrono::steady_clock::duration wait);

}  // namespace quorlane::handler
