#pragma once
// Salts, session tokens and the password hash. The hash form is fixed by the
// databases already in use: changing it would lock every existing user out.

#include <string>
#include <string_view>

namespace quorlane::db {

// 16 random bytes from the OS source as 32 lower-case hex digits.
std::string generateSalt();

// 32 random bytes from the OS source as 64 lower-case hex digits.
std::string generateToken();

// SHA-256 of the password's bytes followed by the salt's hex text (the ASCII
// digits themselves, not the bytes they encode), as 64 lower-case hex digits.
std::string hashPassword(std::string_view password, std::string_view salt);

// What the sessions table keeps in place of a token: its SHA-256 in hex. A
// copy of the database then gives nobody a live session.
std::string tokenKey(std::string_view token);

}  // namespace quorlane::db
