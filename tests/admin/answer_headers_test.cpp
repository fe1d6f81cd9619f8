// Some statuses oblige an answer to say more: a 401 how to authenticate, a
// 405 which methods the resource takes; and every answer says when it was
// made. These tests walk every route the server registers with every common
// method, with and without the admin session, so that a route added later
// that answers one of these statuses bare fails here.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "admin_fixture.hpp"

namespace quorlane::testing {
namespace {

constexpr const char* kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH"};

// A path the route answers: the pattern itself, or one below a subtree.
std::string pathOf(const std::string& pattern) { return pattern.ends_with("/") ? pattern + "x" : pattern; }

TEST(AnswerHeaders, EveryRouteSaysWhatItsStatusObligesItTo) {
  AdminServer admin;
  const std::string cookie = admin.loginCookie();
  std::map<int, int> seen;
  for (const bool withSession : {false, true}) {
    for (const http::Route& route : admin.server.router().routes()) {
      // Logging out would end the session the rest of the walk uses.
      if (withSession && route.pattern == "/api/admin/logout") continue;
      for (const char* method : kMethods) {
        const std::string what =
            std::string(method) + " " + route.pattern + (withSession ? " (session)" : "");
        // From the page's own origin, so that the origin check lets the
        // request through to the session check and the method check.
        HttpResult res =
            admin.call(method, pathOf(route.pattern), withSession ? cookie : "", "",
                       {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://" + admin.server.host()}});
        ++seen[res.status];
        EXPECT_FALSE(res.header("Date").empty()) << what;
        if (res.status == 401) {
          EXPECT_EQ(res.header("WWW-Authenticate"),
                    R"(Cookie realm="quorlane-admin", cookie-name="admin_session")")
              << what;
        }
        if (res.status == 405) {
          EXPECT_FALSE(res.header("Allow").empty()) << what;
        }
      }
    }
  }
  EXPECT_GT(seen[401], 0);
  EXPECT_GT(seen[405], 0);
  // The publish route takes POST alone, and says so.
  HttpResult get = admin.call("GET", "/api/admin/publish_update", cookie);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("Allow"), "POST");
}

}  // namespace
}  // namespace quorlane::testing
