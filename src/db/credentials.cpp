#include "db/credentials.hpp"

#include <sodium.h>

#include <cstdlib>

#include "util/crypto.hpp"

namespace quorlane::db {

std::string generateSalt() { return util::randomHex(16); }

std::string generateToken() { return util::randomHex(32); }

std::string hashPassword(std::string_view password, std::string_view salt) {
  util::Sha256 hash;
  hash.update(password);
  hash.update(salt);
  return hash.finishHex();
}

std::string tokenKey(std::string_view token) { return util::sha256Hex(token); }

PasswordHasher::PasswordHasher(PasswordHashing cost) : cost_(cost) {
  // Picks the fastest implementations for this processor; safe to repeat.
  // It fails only when the system's random source cannot be opened, and
  // then no salt could be drawn either.
  if (sodium_init() < 0) std::abort();
}

std::optional<StoredPassword> PasswordHasher::hash(std::string_view password) const {
  char text[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(text, password.data(), password.size(), cost_.iterations, cost_.memoryKib * 1024,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return StoredPassword{std::string(text), "", std::string(kSchemeArgon2id)};
}

PasswordHasher::Verdict PasswordHasher::verify(std::string_view password,
                                               const StoredPassword& stored) const {
  if (stored.scheme == kSchemeSaltedSha256) {
    return {util::constantTimeEqual(hashPassword(password, stored.salt), stored.hash), true};
  }
  if (stored.scheme != kSchemeArgon2id) return {};
  // The verifier reads a C string; a stored text cut short or too long for
  // the format matches nothing.
  if (stored.hash.empty() || stored.hash.size() >= crypto_pwhash_STRBYTES) return {};
  if (crypto_pwhash_str_verify(stored.hash.c_str(), password.data(), password.size()) != 0) return {};
  bool stale =
      crypto_pwhash_str_needs_rehash(stored.hash.c_str(), cost_.iterations, cost_.memoryKib * 1024) != 0;
  return {true, stale};
}

}  // namespace quorlane::db
