/*
 * Turns Cookie header text into name and value pairs, and builds Set-Cookie text from a record.
 * Reading is lenient and drops a bad pair while keeping its neighbours; writing is strict and
 * returns an error before any text is built. cookieValue() runs parseCookies() over the request's
 * Cookie headers in turn and stops at the first match. No state is kept between calls.
 */
#include "http/cookies.hpp"

#include <algorithm>

#include "http/header_syntax.hpp"
#include "http/http_date.hpp"

namespace quorlane::http {
namespace {

// What we write: the strict cookie-octet set (no space, comma, quote,
// semicolon or backslash).
bool isCookieOctet(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x21 && u <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\';
}

// What we accept: browsers also send spaces and commas inside values.
bool isLenientValueByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u <= 0x7e && c != '"' && c != ';' && c != '\\';
}

}  // namespace

std::vector<Cookie> parseCookies(std::string_view header) {
  std::vector<Cookie> cookies;
  while (!header.empty()) {
    std::size_t semicolon = header.find(';');
    std::string_view pair = trimSpace(header.substr(0, semicolon));
    // The rest is moved on before the checks below, so a skipped pair can't stall the loop.
    header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);

    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = pair.substr(0, eq);
    std::string_view value = pair.substr(eq + 1);
    // The length test keeps a lone quote from passing as a pair. The split at ';' comes first, so
    // a="x;y" falls into a="x, refused for its quote, and y", which has no '='.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (!isToken(name) || !std::all_of(value.begin(), value.end(), isLenientValueByte)) continue;
    cookies.push_back(Cookie{std::string(name), std::string(value)});
  }
  return cookies;
}

std::optional<std::string> cookieValue(const Request& req, std::string_view name) {
  for (const Header& h : req.headers) {
    if (!equalsIgnoreCase(h.name, "Cookie")) continue;
    for (Cookie& c : parseCookies(h.value)) {
      // Cookie names are compared with regard to case, unlike the header name above.
      if (c.name == name) return std::move(c.value);
    }
  }
  return std::nullopt;
}

util::Result<std::string> formatSetCookie(const SetCookie& cookie) {
  if (!isToken(cookie.name)) return util::makeError("cookie: invalid name");
  if (!std::all_of(cookie.value.begin(), cookie.value.end(), isCookieOctet)) {
    return util::makeError("cookie: invalid value");
  }
  if (std::any_of(cookie.path.begin(), cookie.path.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 would be negative and be refused as a control
        // byte without this cast.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f || c == ';';
      })) {
    return util::makeError("cookie: invalid path");
  }
  std::string out = cookie.name + "=" + cookie.value;
  if (!cookie.path.empty()) out += "; Path=" + cookie.path;
  if (cookie.expires) out += "; Expires=" + formatHttpDate(*cookie.expires);
  // A negative age is raised to zero: -5 is written as Max-Age=0.
  if (cookie.maxAge) out += "; Max-Age=" + std::to_string(std::max<std::int64_t>(*cookie.maxAge, 0));
  if (cookie.httpOnly) out += "; HttpOnly";
  switch (cookie.sameSite) {
    case SameSite::Unset:
      break;
    case SameSite::Lax:
      out += "; SameSite=Lax";
      break;
    case SameSite::Strict:
      out += "; SameSite=Strict";
      break;
  }
  return out;
}

}  // namespace quorlane::http
