// The throttle of player logins and registrations with the time passed in:
// the waits are checked to the millisecond without waiting for any.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "handler/account_throttle.hpp"

namespace quorlane::handler {
namespace {

using namespace std::chrono_literals;
using Verdict = AccountThrottle::Verdict;

const AccountThrottle::Clock::time_point kStart = AccountThrottle::Clock::time_point() + 24h;

AccountLimits limits() {
  AccountLimits l;
  l.login = util::BackoffLimits{2, 1s, 8s, 100};
  l.registrationsPerMinutePerAddress = 2;
  l.registrationsPerMinute = 3;
  return l;
}

// One password attempt at `ms` after the start: admitted (and then given
// `verdict`), or refused with `refusal`.
struct Try {
  int ms;
  const char* username;
  const char* address;
  Verdict verdict;
  const char* refusal = nullptr;
};

TEST(AccountThrottle, PasswordLoginsCountPerAccountAndPerAddress) {
  const struct {
    const char* name;
    std::vector<Try> tries;
  } cases[] = {
      {"two failures are free, the third try waits a second",
       {{0, "ann", "a1", Verdict::Failure},
        {0, "ann", "a1", Verdict::Failure},
        {999, "ann", "a1", Verdict::Success, "尝试次数过多，请 1 秒后再试"},
        {1000, "ann", "a1", Verdict::Failure},
        {1000, "ann", "a1", Verdict::Success, "尝试次数过多，请 2 秒后再试"}}},
      {"an account guessed from many addresses is held back",
       {{0, "ann", "a1", Verdict::Failure},
        {0, "ann", "a2", Verdict::Failure},
        {0, "ann", "a3", Verdict::Success, "尝试次数过多，请 1 秒后再试"},
        {0, "bob", "a3", Verdict::Success}}},
      {"an address guessing many accounts is held back",
       {{0, "ann", "a1", Verdict::Failure},
        {0, "bob", "a1", Verdict::Failure},
        {0, "cid", "a1", Verdict::Success, "尝试次数过多，请 1 秒后再试"},
        {0, "cid", "a2", Verdict::Success}}},
      {"a success clears the account and the address",
       {{0, "ann", "a1", Verdict::Failure},
        {0, "ann", "a1", Verdict::NoVerdict},
        {0, "ann", "a1", Verdict::Success},
        {0, "ann", "a1", Verdict::Failure},
        {0, "ann", "a1", Verdict::Failure},
        {0, "ann", "a1", Verdict::Success, "尝试次数过多，请 1 秒后再试"}}},
      {"a success at one's own account leaves the address's guesses at others",
       {{0, "ann", "a1", Verdict::Failure},
        {0, "me", "a1", Verdict::Success},
        {0, "bob", "a1", Verdict::Failure},
        {0, "cid", "a1", Verdict::Success, "尝试次数过多，请 1 秒后再试"},
        {0, "cid", "a2", Verdict::Success}}},
      {"a try the store could not answer is taken back, wait and all",
       {{0, "ann", "a1", Verdict::Failure},
        {0, "ann", "a1", Verdict::NoVerdict},
        {0, "ann", "a1", Verdict::Failure},
        {0, "ann", "a1", Verdict::Success, "尝试次数过多，请 1 秒后再试"}}},
  };
  for (const auto& c : cases) {
    AccountThrottle t(limits());
    for (const auto& attempt : c.tries) {
      auto refusal =
          t.admitPassword(attempt.username, attempt.address, kStart + std::chrono::milliseconds(attempt.ms));
      if (attempt.refusal != nullptr) {
        EXPECT_EQ(refusal.value_or("admitted"), attempt.refusal) << c.name;
        continue;
      }
      ASSERT_FALSE(refusal) << c.name << ": " << *refusal;
      t.settlePassword(attempt.username, attempt.address, attempt.verdict,
                       kStart + std::chrono::milliseconds(attempt.ms));
    }
  }
}

TEST(AccountThrottle, AttemptsStillBeingCheckedAlreadyCount) {
  // Many connections of one guesser send at once: each try let through is
  // counted before the store answers, so no more than the free ones pass.
  AccountThrottle t(limits());
  EXPECT_FALSE(t.admitPassword("ann", "a1", kStart));
  EXPECT_FALSE(t.admitPassword("ann", "a1", kStart));
  EXPECT_TRUE(t.admitPassword("ann", "a1", kStart));
  // The right password among them still clears the count.
  t.settlePassword("ann", "a1", Verdict::Failure, kStart);
  t.settlePassword("ann", "a1", Verdict::Success, kStart);
  EXPECT_FALSE(t.admitPassword("ann", "a1", kStart));
}

TEST(AccountThrottle, UnknownTokensCountPerAddressApartFromPasswords) {
  AccountThrottle t(limits());
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(t.admitToken("a1", kStart));
    t.settleToken("a1", Verdict::Failure, kStart);
  }
  EXPECT_EQ(t.admitToken("a1", kStart + 500ms).value_or(""), "尝试次数过多，请 1 秒后再试");
  EXPECT_FALSE(t.admitToken("a2", kStart));
  EXPECT_FALSE(t.admitPassword("ann", "a1", kStart));
  EXPECT_FALSE(t.admitToken("a1", kStart + 1s));
}

TEST(AccountThrottle, RegistrationsHaveARatePerAddressAndInTotal) {
  AccountThrottle t(limits());
  EXPECT_FALSE(t.admitRegistration("a1", kStart));
  EXPECT_FALSE(t.admitRegistration("a1", kStart));
  // Two a minute from one address: the next in 30 s.
  EXPECT_EQ(t.admitRegistration("a1", kStart).value_or(""), "注册过于频繁，请 30 秒后再试");
  EXPECT_FALSE(t.admitRegistration("a2", kStart));
  // Three a minute in all: the next in 20 s, and the refusal spends none
  // of the address's own.
  EXPECT_EQ(t.admitRegistration("a3", kStart).value_or(""), "注册过于频繁，请 20 秒后再试");
  EXPECT_FALSE(t.admitRegistration("a3", kStart + 20s));
  EXPECT_FALSE(t.admitRegistration("a3", kStart + 40s));
  EXPECT_FALSE(t.admitRegistration("a1", kStart + 60s));
}

TEST(AccountThrottle, TablesStayBoundedUnderAFloodOfNames) {
  AccountLimits l = limits();
  l.login.tracked = 10;
  AccountThrottle t(l);
  for (int i = 0; i < 1000; ++i) {
    std::string n = std::to_string(i);
    ASSERT_FALSE(t.admitPassword("user" + n, "addr" + n, kStart));
    t.settlePassword("user" + n, "addr" + n, Verdict::Failure, kStart);
    (void)t.admitToken("addr" + n, kStart);
    t.settleToken("addr" + n, Verdict::Failure, kStart);
    (void)t.admitRegistration("addr" + n, kStart + std::chrono::seconds(i));
  }
  // Five tables of at most ten each.
  EXPECT_LE(t.trackedCount(), 50u);
}

}  // namespace
}  // namespace quorlane::handler
