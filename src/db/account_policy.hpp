#pragma once
// How the account store guards accounts: the cost of the password hash and
// the bounds on login sessions. Fixed for a store's life; both engines
// follow it alike.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorlane::db {

// Argon2id's cost. The defaults are the smallest that current guidance for
// stored passwords accepts (19 MiB of memory, two passes; libsodium always
// runs one lane). Each login and registration holds this much memory on a
// store worker for the time of one hash.
struct PasswordHashing {
  static constexpr std::size_t kMinimumMemoryKib = 19 * 1024;
  static constexpr std::uint64_t kMinimumIterations = 2;

  std::size_t memoryKib = kMinimumMemoryKib;
  std::uint64_t iterations = kMinimumIterations;
};

struct SessionRules {
  // A login beyond this many sessions of one account removes the oldest
  // ones. At least 1.
  std::size_t maxPerAccount = 20;
  // Sessions older than this no longer validate and are removed when seen;
  // none: sessions last until removed.
  std::optional<std::chrono::seconds> maxAge;
};

struct AccountPolicy {
  PasswordHashing hashing;
  SessionRules sessions;
};

}  // namespace quorlane::db
