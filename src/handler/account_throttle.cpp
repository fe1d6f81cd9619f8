#include "handler/account_throttle.hpp"

#include <algorithm>

namespace quorlane::handler {

namespace {

std::string pairKey(const std::string& username, const std::string& address) {
  return username + '\n' + address;
}

std::int64_t wholeSeconds(std::chrono::steady_clock::duration wait) {
  return std::max<std::int64_t>(std::chrono::ceil<std::chrono::seconds>(wait).count(), 1);
}

}  // namespace

std::string tooManyAttemptsText(std::chrono::steady_clock::duration wait) {
  return "尝试次数过多，请 " + std::to_string(wholeSeconds(wait)) + " 秒后再试";
}

std::string tooManyRegistrationsText(std::chrono::steady_clock::duration wait) {
  return "注册过于频繁，请 " + std::to_string(wholeSeconds(wait)) + " 秒后再试";
}

AccountThrottle::AccountThrottle(const AccountLimits& limits)
    : accounts_(limits.login),
      passwordAddresses_(limits.login),
      pairs_(limits.login),
      tokenAddresses_(limits.login),
      registrationAddresses_(limits.registrationsPerMinutePerAddress / 60,
                             limits.registrationsPerMinutePerAddress, limits.login.tracked),
      // Full at the clock's origin: any real time is past it.
      registrationLimit_{limits.registrationsPerMinute / 60, limits.registrationsPerMinute},
      registrations_(registrationLimit_, Clock::time_point()) {}

std::optional<std::string> AccountThrottle::admitPassword(const std::string& username,
                                                          const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  now = inOrder(now);
  // Both are looked at before either is charged: a refused attempt costs
  // nothing more, so the refusal cannot be stretched by repeating it.
  auto account = accounts_.owed(username, now);
  auto from = passwordAddresses_.owed(address, now);
  if (account || from) {
    auto left = std::max(account ? account->left : Clock::duration(), from ? from->left : Clock::duration());
    return tooManyAttemptsText(left);
  }
  accounts_.charge(username, now);
  return std::nullopt;
}

void AccountThrottle::settlePassword(const std::string& username, const std::string& address, Verdict verdict,
                                     Clock::time_point now) {
  std::lock_guard lock(mu_);
  now = inOrder(now);
  const std::string pair = pairKey(username, address);
  switch (verdict) {
    case Verdict::Success:
      // The address's failures on this account were this player's typos.
      passwordAddresses_.forgive(address, pairs_.failures(pair));
      accounts_.clear(username);
      pairs_.clear(pair);
      break;
    case Verdict::Failure:
      // The account was charged when the attempt was let through.
      passwordAddresses_.charge(address, now);
      pairs_.charge(pair, now);
      break;
    case Verdict::NoVerdict:
      accounts_.refund(username);
      break;
  }
}

std::optional<std::string> AccountThrottle::admitToken(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  now = inOrder(now);
  if (auto wait = tokenAddresses_.owed(address, now)) return tooManyAttemptsText(wait->left);
  return std::nullopt;
}

void AccountThrottle::settleToken(const std::string& address, Verdict verdict, Clock::time_point now) {
  std::lock_guard lock(mu_);
  now = inOrder(now);
  if (verdict == Verdict::Success) tokenAddresses_.clear(address);
  if (verdict == Verdict::Failure) tokenAddresses_.charge(address, now);
}

std::optional<std::string> AccountThrottle::admitRegistration(const std::string& address,
                                                              Clock::time_point now) {
  std::lock_guard lock(mu_);
  now = inOrder(now);
  // Neither budget is spent by a refusal of the other: one address cannot
  // use up everybody's, and a full server does not eat an address's own.
  if (auto wait = registrations_.untilToken(registrationLimit_, now); wait.count() > 0)
    return tooManyRegistrationsText(wait);
  if (auto wait = registrationAddresses_.take(address, now); wait.count() > 0) {
    return tooManyRegistrationsText(wait);
  }
  registrations_.take(registrationLimit_, now);
  return std::nullopt;
}

AccountThrottle::Clock::time_point AccountThrottle::inOrder(Clock::time_point now) {
  latest_ = std::max(latest_, now);
  return latest_;
}

std::size_t AccountThrottle::trackedCount() const {
  std::lock_guard lock(mu_);
  return accounts_.size() + passwordAddresses_.size() + pairs_.size() + tokenAddresses_.size() +
         registrationAddresses_.size();
}

}  // namespace quorlane::handler
