#pragma once
// Salts, session tokens and the password hashes. Both engines hash and
// verify through here, so that a row written by one reads the same in the
// other.
//
// New passwords are stored with Argon2id, whose text carries its own salt
// and cost. Rows written before that hold the salted SHA-256 below and keep
// working: they are verified that way and rewritten with Argon2id at their
// next successful login.

#include <optional>
#include <string>
#include <string_view>

#include "db/account_policy.hpp"

namespace quorlane::db {

// The values of users.password_scheme. Rows from before the column read as
// the old one: it is the column's default.
inline constexpr std::string_view kSchemeSaltedSha256 = "sha256";
inline constexpr std::string_view kSchemeArgon2id = "argon2id";

// 16 random bytes from the OS source as 32 lower-case hex digits.
std::string generateSalt();

// 32 random bytes from the OS source as 64 lower-case hex digits.
std::string generateToken();

// The old form: SHA-256 of the password's bytes followed by the salt's hex
// text (the ASCII digits themselves, not the bytes they encode), as 64
// lower-case hex digits.
std::string hashPassword(std::string_view password, std::string_view salt);

// What the sessions table keeps in place of a token: its SHA-256 in hex. A
// copy of the database then gives nobody a live session.
std::string tokenKey(std::string_view token);

// A password as a users row keeps it.
struct StoredPassword {
  std::string hash;
  // The old form's salt; empty for Argon2id, whose hash text holds its own.
  std::string salt;
  std::string scheme;
};

class PasswordHasher {
 public:
  // Initialises libsodium (idempotent).
  explicit PasswordHasher(PasswordHashing cost);

  // Argon2id with a fresh salt. Nothing when it cannot be computed: the
  // memory the cost asks for could not be had.
  std::optional<StoredPassword> hash(std::string_view password) const;

  struct Verdict {
    bool matches = false;
    // A match that should be stored again: the old scheme, or Argon2id
    // with another cost than the configured one.
    bool needsRehash = false;
  };
  // Takes as long as one hash of the stored row's cost. An unknown scheme
  // matches nothing.
  Verdict verify(std::string_view password, const StoredPassword& stored) const;

  const PasswordHashing& cost() const { return cost_; }

 private:
  PasswordHashing cost_;
};

}  // namespace quorlane::db
