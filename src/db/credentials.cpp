/*
 * Makes salts and tokens from random bytes and turns passwords and tokens into SHA-256 hex text;
 * no state is kept between calls.
 */
#include "db/credentials.hpp"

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

}  // namespace quorlane::db
