/*
 * Checks cookies in both directions: Cookie headers read into pairs, and a SetCookie written as a
 * header value. Reading is lenient and drops a malformed pair without losing its neighbours.
 * Writing is strict and refuses the whole cookie when its name, value or path could break the
 * header.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/cookies.hpp"

namespace quorlane::http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps order and duplicates, so a name that is sent twice shows up as two pairs.
Pairs pairsOf(std::string_view header) {
  Pairs out;
  for (const Cookie& c : parseCookies(header)) out.emplace_back(c.name, c.value);
  return out;
}

TEST(Cookies, ParsesWellFormedPairsAndSkipsTheRest) {
  // In the last header five of the six pairs are bad, for a space in the name, a missing equals
  // sign, an empty name, a backslash and an inner quote. Each drops only itself, which leaves
  // ok=2.
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"", {}},
      {"a=1; b=2", {{"a", "1"}, {"b", "2"}}},
      {"  admin_session=tok ;x=\"quoted\";", {{"admin_session", "tok"}, {"x", "quoted"}}},
      {"a=; a=2", {{"a", ""}, {"a", "2"}}},
      {"v=one two, three", {{"v", "one two, three"}}},
      {"bad name=1; noequals; =empty; back=a\\b; quote=a\"b; ok=2", {{"ok", "2"}}},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(pairsOf(header), expected) << header;
  }
}

TEST(Cookies, FirstValueOfANameAcrossHeaders) {
  Request req;
  // The backslash makes the first admin_session malformed, so the search moves on to the second
  // header and takes its first value. Header names match in either case, cookie names only
  // exactly.
  req.headers = {{"cookie", "other=1; admin_session=bad value\\"},
                 {"Cookie", "admin_session=first; admin_session=second"}};
  EXPECT_EQ(cookieValue(req, "admin_session"), "first");
  EXPECT_EQ(cookieValue(req, "other"), "1");
  EXPECT_EQ(cookieValue(req, "Admin_Session"), std::nullopt);
}

SetCookie cookie(std::string name, std::string value, std::string path = "") {
  SetCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.path = std::move(path);
  return c;
}

TEST(Cookies, FormatsSetCookie) {
  using namespace std::chrono;
  SetCookie login = cookie("admin_session", "0f1e", "/");
  login.maxAge = 86400;
  login.httpOnly = true;
  login.sameSite = SameSite::Strict;
  SetCookie logout = cookie("admin_session", "", "/");
  // Zero is a set value and is written out, which tells the browser to drop the cookie. A maxAge
  // that is not set writes no attribute, as in the dated case.
  logout.maxAge = 0;
  SetCookie negative = cookie("a", "b");
  // A negative age is written as 0.
  negative.maxAge = -5;
  negative.sameSite = SameSite::Lax;
  SetCookie dated = cookie("a", "b", "/x");
  dated.expires = sys_days{year{1994} / 11 / 6} + hours{8} + minutes{49} + seconds{37};
  const std::vector<std::pair<SetCookie, std::string>> cases = {
      {login, "admin_session=0f1e; Path=/; Max-Age=86400; HttpOnly; SameSite=Strict"},
      {logout, "admin_session=; Path=/; Max-Age=0"},
      {negative, "a=b; Max-Age=0; SameSite=Lax"},
      {dated, "a=b; Path=/x; Expires=Sun, 06 Nov 1994 08:49:37 GMT"},
  };
  for (const auto& [cookie, expected] : cases) {
    auto got = formatSetCookie(cookie);
    ASSERT_TRUE(got.ok()) << expected;
    EXPECT_EQ(*got, expected);
  }
}

TEST(Cookies, RefusesWhatWouldBreakTheHeader) {
  // A semicolon would begin a new attribute and a line break a new header, so these are refused
  // and not escaped.
  const std::vector<SetCookie> cases = {
      cookie("a b", "v"),           cookie("", "v"),
      cookie("a", "v; Path=/evil"), cookie("a", "two words"),
      cookie("a", "line\r\nbreak"), cookie("a", "v", "/x;Domain=evil"),
      cookie("a", "v", "/x\n"),
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(formatSetCookie(c).ok()) << c.name << "=" << c.value << " path " << c.path;
  }
}

}  // namespace
}  // namespace quorlane::http
