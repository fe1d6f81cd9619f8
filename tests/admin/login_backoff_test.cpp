// Failed admin logins hold their address back: a few are free, then each
// costs a wait that doubles up to a ceiling, and a success forgets them.
// Time is passed in, so the waits are checked to the millisecond without
// waiting for any of them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "admin/admin.hpp"
#include "admin/login_throttle.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace quorlane::testing {
namespace {

using namespace std::chrono_literals;
using admin::LoginLimits;
using admin::LoginThrottle;
using Kind = LoginThrottle::Outcome::Kind;

const LoginThrottle::Clock::time_point kStart = LoginThrottle::Clock::time_point() + 24h;

LoginThrottle::Outcome tryPassword(LoginThrottle& t, const std::string& key,
                                   LoginThrottle::Clock::time_point at, bool right, bool* asked = nullptr) {
  return t.attempt(key, at, [&] {
    if (asked != nullptr) *asked = true;
    return right;
  });
}

TEST(LoginThrottle, WaitsDoubleAfterTheFreeFailuresUpToTheCeiling) {
  LoginThrottle t(LoginLimits{3, 1s, 10s, 100});
  const std::chrono::milliseconds owed[] = {0s, 0s, 1s, 2s, 4s, 8s, 10s, 10s};
  auto now = kStart;
  std::int64_t n = 0;
  for (auto wait : owed) {
    auto failed = tryPassword(t, "a", now, false);
    EXPECT_EQ(failed.kind, Kind::Failed);
    EXPECT_EQ(failed.failures, ++n);
    EXPECT_EQ(failed.wait, wait) << "after failure " << n;
    if (wait > 0s) {
      // Inside the wait even the right password is not looked at; only the
      // first refusal of each wait asks to be logged.
      bool asked = false;
      auto first = tryPassword(t, "a", now + wait - 1ms, true, &asked);
      EXPECT_EQ(first.kind, Kind::Refused);
      EXPECT_EQ(first.wait, 1ms);
      EXPECT_TRUE(first.firstRefusal);
      EXPECT_EQ(tryPassword(t, "a", now + wait - 1ms, true, &asked).firstRefusal, false);
      EXPECT_FALSE(asked);
      // Someone else is not held back.
      EXPECT_EQ(tryPassword(t, "b", now, true).kind, Kind::Accepted);
    }
    now += wait;
  }
  // Once the wait is over, a success forgets every failure.
  EXPECT_EQ(tryPassword(t, "a", now, true).kind, Kind::Accepted);
  EXPECT_EQ(tryPassword(t, "a", now, false).wait, 0s);
  EXPECT_EQ(tryPassword(t, "a", now, false).wait, 0s);
  EXPECT_EQ(tryPassword(t, "a", now, false).wait, 1s);
}

TEST(LoginThrottle, QuietAddressesAreForgottenAndTheTableStaysBounded) {
  LoginThrottle t(LoginLimits{1, 1s, 4s, 3});
  // Held back for 1 s; remembered until 4 s after that.
  ASSERT_EQ(tryPassword(t, "a", kStart, false).wait, 1s);
  EXPECT_EQ(tryPassword(t, "a", kStart + 5s - 1ms, false).wait, 2s);
  auto after = kStart + 5s - 1ms + 2s + 4s;  // the end of that wait, then the ceiling
  EXPECT_EQ(tryPassword(t, "a", after - 1ms, false).wait, 4s) << "still remembered";
  after = after - 1ms + 4s + 4s;
  EXPECT_EQ(tryPassword(t, "a", after, false).wait, 1s) << "forgotten: back to the first wait";

  // Full: the address closest to being forgotten makes room, the others
  // stay held back.
  auto now = after + 1h;
  for (const char* key : {"x", "y", "z", "w"}) {
    EXPECT_EQ(tryPassword(t, key, now, false).wait, 1s) << key;
    now += 1ms;
  }
  EXPECT_EQ(t.trackedCount(), 3u);
  EXPECT_EQ(tryPassword(t, "x", now, false).kind, Kind::Failed) << "x was forgotten to make room";
  EXPECT_EQ(tryPassword(t, "w", now, false).kind, Kind::Refused);
  EXPECT_EQ(t.trackedCount(), 3u);
}

TEST(LoginThrottle, CountsByAddressWithoutPort) {
  const struct {
    const char* remote;
    const char* key;
  } cases[] = {
      {"203.0.113.9:51000", "203.0.113.9"},
      {"::ffff:203.0.113.9:443", "203.0.113.9"},  // IPv4 through a dual-stack socket
      {"2001:db8:1:2:3:4:5:6:8080", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::9:1", "2001:db8:1:2::/64"},  // another address of the same network
      {"2001:db8:1:3::9:1", "2001:db8:1:3::/64"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(admin::loginThrottleKey(c.remote), c.key) << c.remote;
}

TEST(LoginThrottle, AllAddressesTogetherHaveABudgetThatKnownAddressesBypass) {
  LoginLimits limits{5, 1s, 10s, 1000};
  limits.checksPerSecond = 2;
  limits.checkBurst = 3;
  limits.trustedAddresses = {"10.0.0.1"};
  LoginThrottle t(limits);
  // The administrator logs in before the attack.
  EXPECT_EQ(tryPassword(t, "10.9.9.9", kStart, true).kind, Kind::Accepted);
  // Addresses never seen before, one guess each: the budget, not their own
  // backoff, holds them back; the password is not looked at.
  int checked = 0;
  for (int i = 0; i < 20; ++i) {
    bool asked = false;
    auto o = tryPassword(t, "198.51.100." + std::to_string(i), kStart, false, &asked);
    if (o.kind == Kind::Failed) ++checked;
    if (o.kind == Kind::Refused) {
      EXPECT_TRUE(o.overall);
      EXPECT_EQ(o.wait, 500ms);
      EXPECT_EQ(o.firstRefusal, i == 2) << i;
      EXPECT_FALSE(asked);
    }
  }
  EXPECT_EQ(checked, 2) << "the burst of three, less the administrator's";
  // While it is spent: the address that logged in, and a trusted one, are
  // still checked; anybody else waits for the refill.
  EXPECT_EQ(tryPassword(t, "10.9.9.9", kStart, true).kind, Kind::Accepted);
  EXPECT_EQ(tryPassword(t, "10.0.0.1", kStart, false).kind, Kind::Failed);
  EXPECT_EQ(tryPassword(t, "203.0.113.1", kStart, true).kind, Kind::Refused);
  EXPECT_EQ(tryPassword(t, "203.0.113.1", kStart + 500ms, true).kind, Kind::Accepted);
}

// The admin itself, with a wait long enough that no test run outlasts it.
TEST(AdminLogin, HeldBackAddressIsAnsweredWith429AndLogged) {
  util::initLogging();
  admin::Config config;
  config.password = "right";
  config.login = LoginLimits{2, 1h, 2h, 100};
  auto a = std::make_shared<admin::Admin>(config);
  auto login = [&](const std::string& remote, const std::string& password) {
    http::Request req;
    req.method = "POST";
    req.remoteAddress = remote;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = util::encode({{"password", password}});
    return a->handleLogin(req);
  };

  ::testing::internal::CaptureStderr();
  // Another port of one address is the same address.
  for (const char* remote : {"198.51.100.7:1000", "198.51.100.7:1001"}) {
    auto res = login(remote, "wrong-Zk3");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"ok\":false}\n");
  }
  for (int i = 0; i < 2; ++i) {
    auto held = login("198.51.100.7:1002", "right");
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.body, "{\"ok\":false}\n");
    EXPECT_EQ(held.header("Content-Type"), "application/json");
    EXPECT_EQ(held.header("Retry-After"), "3600");
    EXPECT_EQ(held.header("Set-Cookie"), "");
  }
  auto other = login("198.51.100.8:1000", "right");
  EXPECT_EQ(other.body, "{\"ok\":true}\n");
  std::string log = ::testing::internal::GetCapturedStderr();

  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Admin login failed from 198.51.100.7"), 2u) << log;
  EXPECT_EQ(count("Admin login from 198.51.100.7 refused"), 1u) << log;
  // The audit has one entry for the spell of refusals, not one each.
  EXPECT_EQ(count("Admin audit: login_refused - from 198.51.100.7"), 1u) << log;
  EXPECT_EQ(count("Admin audit: login_failed - from 198.51.100.7"), 2u) << log;
  EXPECT_EQ(count("wrong-Zk3"), 0u) << log;
}

}  // namespace
}  // namespace quorlane::testing
