/*
 * Registers handlers and checks which pattern claims a path, without a server. A pattern ending in
 * a slash covers its whole subtree, another matches only itself, and the longest match wins, so
 * "/" takes what is left.
 */
#include <gtest/gtest.h>

#include "http/router.hpp"

namespace quorlane::http {
namespace {

TEST(Router, MostSpecificPatternWins) {
  Router r;
  // "/" comes second on purpose: the order of registration must not decide the match.
  for (const char* p : {"/ws", "/", "/admin", "/api/admin/", "/api/admin/online", "/updates/"}) {
    r.handle(p, [](const Request&) { return Response{}; });
  }
  struct Case {
    const char* path;
    const char* pattern;
  } cases[] = {
      {"/", "/"},
      {"/ws", "/ws"},
      {"/ws/", "/"},  // an exact pattern does not cover its subtree
      {"/wsx", "/"},
      {"/admin", "/admin"},
      {"/admin/x", "/"},
      {"/api/admin/stats", "/api/admin/"},
      {"/api/admin/online", "/api/admin/online"},
      {"/api/admin/online/x", "/api/admin/"},
      {"/api/admin", "/"},  // the subtree pattern needs its trailing slash
      {"/updates/a/b.zip", "/updates/"},
      {"/anything/else", "/"},
  };
  for (const auto& c : cases) {
    const Route* route = r.match(c.path);
    // ASSERT ends the test here, because the next check dereferences route.
    ASSERT_NE(route, nullptr) << c.path;
    EXPECT_EQ(route->pattern, c.pattern) << c.path;
  }
}

TEST(Router, NoCatchAllMeansNoMatch) {
  Router r;
  r.handle("/ws", [](const Request&) { return Response{}; });
  EXPECT_EQ(r.match("/other"), nullptr);
  EXPECT_NE(r.match("/ws"), nullptr);
}

}  // namespace
}  // namespace quorlane::http
