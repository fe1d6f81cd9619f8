#pragma once
// Reading the Cookie header and writing Set-Cookie values.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "util/error.hpp"

namespace quorlane::http {

struct Cookie {
  std::string name;
  std::string value;
};

// The well-formed name=value pairs of one Cookie header, in order. A pair
// with a name that is not a token or a value with a forbidden byte is
// skipped; a value in double quotes is given without them.
std::vector<Cookie> parseCookies(std::string_view header);

// The value of the first well-formed cookie of that name across the
// request's Cookie headers.
std::optional<std::string> cookieValue(const Request& req, std::string_view name);

enum class SameSite { Unset, Lax, Strict };

struct SetCookie {
  std::string name;
  std::string value;
  std::string path;                    // omitted when empty
  std::optional<std::int64_t> maxAge;  // seconds; 0 (or less) tells the browser to drop it now
  std::optional<std::chrono::sys_seconds> expires;
  bool httpOnly = false;
  SameSite sameSite = SameSite::Unset;
};

// The Set-Cookie header value. Refuses a name that is not a token, a value
// outside the cookie-octet set, and a path with a control byte or ';', so a
// caller's data can never add attributes or split the header.
util::Result<std::string> formatSetCookie(const SetCookie& cookie);

}  // namespace quorlane::http
