#pragma once
// The cheapest password hash Argon2id allows, for tests that register and
// log in many times: the server's default costs tens of milliseconds and
// 19 MiB per hash, which would only slow them down. The default cost has
// a test of its own.

#include "db/account_policy.hpp"

namespace quorlane::testing {

inline db::PasswordHashing cheapHashing() { return db::PasswordHashing{.memoryKib = 8, .iterations = 1}; }

inline db::AccountPolicy cheapPolicy() {
  db::AccountPolicy policy;
  policy.hashing = cheapHashing();
  return policy;
}

}  // namespace quorlane::testing
