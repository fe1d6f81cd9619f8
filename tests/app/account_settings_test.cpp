// The account settings as the server reads them from its environment: the
// hash's cost never below the minimum, whatever is set.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/app.hpp"

namespace quorlane::app {
namespace {

struct Env {
  const char* memory;
  const char* iterations;
  const char* sessions;
  const char* days;
};

void set(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

TEST(AccountSettings, AreReadFromTheEnvironmentAndTheHashNeverGetsCheaper) {
  struct Case {
    Env env;
    std::size_t memoryKib;
    std::uint64_t iterations;
    std::size_t sessions;
    std::optional<std::chrono::seconds> maxAge;
  };
  const Case cases[] = {
      {{nullptr, nullptr, nullptr, nullptr}, 19456, 2, 20, std::nullopt},
      {{"65536", "3", "5", "30"}, 65536, 3, 5, std::chrono::hours(24 * 30)},
      // Below the minimum, not a number, nothing kept: the defaults stand.
      {{"8", "1", "0", "0"}, 19456, 2, 20, std::nullopt},
      {{"19MiB", "two", "-3", "x"}, 19456, 2, 20, std::nullopt},
  };
  for (const auto& c : cases) {
    set("QUORLANE_ARGON2_MEMORY_KIB", c.env.memory);
    set("QUORLANE_ARGON2_ITERATIONS", c.env.iterations);
    set("QUORLANE_MAX_SESSIONS_PER_ACCOUNT", c.env.sessions);
    set("QUORLANE_SESSION_MAX_AGE_DAYS", c.env.days);
    const auto policy = optionsFromEnvironment().accountPolicy;
    SCOPED_TRACE(c.env.memory == nullptr ? "unset" : c.env.memory);
    EXPECT_EQ(policy.hashing.memoryKib, c.memoryKib);
    EXPECT_EQ(policy.hashing.iterations, c.iterations);
    EXPECT_EQ(policy.sessions.maxPerAccount, c.sessions);
    EXPECT_EQ(policy.sessions.maxAge, c.maxAge);
  }
  for (const char* name : {"QUORLANE_ARGON2_MEMORY_KIB", "QUORLANE_ARGON2_ITERATIONS",
                           "QUORLANE_MAX_SESSIONS_PER_ACCOUNT", "QUORLANE_SESSION_MAX_AGE_DAYS"}) {
    ::unsetenv(name);
  }
}

}  // namespace
}  // namespace quorlane::app
