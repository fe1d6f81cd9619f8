// Every admin route is guarded where it is registered. These tests walk the
// routes the server registers at start-up, so an admin route added without a
// guard fails here: each route under /api/admin/ that is not public must
// refuse a request without the admin session, and the routes that answer
// such a request must be exactly the public ones.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "admin_fixture.hpp"

namespace quorlane::testing {
namespace {

constexpr std::string_view kAdminApi = "/api/admin/";

// The routes anyone may use, as the server has always served them.
const std::set<std::string> kPublic = {
    "/admin",
    "/api/admin/login",
    "/api/admin/logout",
    "/api/admin/check_session",
    "/api/admin/update_info",
    "/api/update/check",
    "/updates/",
    "/",
    "/ws",
};

// The admin routes that need the session today; more may come.
const std::set<std::string> kSessionGuarded = {
    "/api/admin/stats",          "/api/admin/users",         "/api/admin/online", "/api/admin/delete_user",
    "/api/admin/publish_update", "/api/admin/delete_update", "/api/admin/live",   "/api/admin/kick",
    "/api/admin/end_room",       "/api/admin/ban",           "/api/admin/unban",  "/api/admin/notice",
    "/api/admin/audit",
};

bool underAdminApi(const std::string& pattern) { return pattern.starts_with(kAdminApi); }

struct Call {
  std::string method;
  std::string body;
  Headers headers;
};

// The request a route expects, in the shape the admin page sends it: POST
// (with its body type) for the routes that change state, GET for the rest.
Call expectedCall(const std::string& pattern) {
  Headers json = {{"Content-Type", "application/json"}};
  if (pattern == "/api/admin/login") return {"POST", R"({"password":"not the password"})", json};
  if (pattern == "/api/admin/logout") return {"POST", "", {}};
  if (pattern == "/api/admin/delete_user" || pattern == "/api/admin/ban" || pattern == "/api/admin/unban") {
    return {"POST", R"({"id":0})", json};
  }
  if (pattern == "/api/admin/kick") return {"POST", R"({"connection_id":"nobody"})", json};
  if (pattern == "/api/admin/end_room") return {"POST", R"({"room_id":"NOROOM"})", json};
  if (pattern == "/api/admin/notice") return {"POST", R"({"room_id":"NOROOM","message":"hi"})", json};
  if (pattern == "/api/admin/publish_update") {
    return {"POST", multipartBody({{"version", "9.9.9"}}), multipartHeaders()};
  }
  if (pattern == "/api/admin/delete_update") return {"POST", "", {}};
  return {"GET", "", {}};
}

// Sent from the admin page's own origin, so that the origin check lets the
// request through and the session check is what answers.
HttpResult sameOrigin(AdminServer& admin, const std::string& target, Call call,
                      const std::string& cookie = "") {
  call.headers.emplace_back("Sec-Fetch-Site", "same-origin");
  call.headers.emplace_back("Origin", "http://" + admin.server.host());
  return admin.call(call.method, target, cookie, call.body, call.headers);
}

bool refused(const HttpResult& res) { return res.status == 401 || res.status == 403; }

class RouteGuards : public ::testing::Test {
 protected:
  AdminServer admin_;

  std::vector<const http::Route*> adminRoutes() const {
    std::vector<const http::Route*> out;
    for (const http::Route& r : admin_.server.router().routes()) {
      if (underAdminApi(r.pattern)) out.push_back(&r);
    }
    return out;
  }
};

TEST_F(RouteGuards, EveryAdminRouteButThePublicOnesRefusesWithoutTheSession) {
  std::set<std::string> open;
  std::set<std::string> sessionGuarded;
  for (const http::Route* route : adminRoutes()) {
    const std::string& pattern = route->pattern;
    Call expected = expectedCall(pattern);
    HttpResult res = sameOrigin(admin_, pattern, expected);
    if (!refused(res)) open.insert(pattern);
    if (kPublic.contains(pattern)) {
      EXPECT_FALSE(refused(res)) << pattern << " is public but answered " << res.status << " " << res.body;
      continue;
    }
    sessionGuarded.insert(pattern);
    EXPECT_TRUE(static_cast<bool>(route->guard)) << pattern << " is registered without a guard";
    // The expected method, and the other one too: no method gets past.
    std::vector<Call> calls = {expected, {expected.method == "GET" ? "POST" : "GET", "", {}}};
    for (const Call& call : calls) {
      HttpResult r = call.method == expected.method ? res : sameOrigin(admin_, pattern, call);
      EXPECT_EQ(r.status, 401) << call.method << " " << pattern << ": " << r.body;
      EXPECT_EQ(r.body, "{\"error\":\"unauthorized\"}\n") << call.method << " " << pattern;
    }
  }

  std::set<std::string> publicAdmin;
  for (const std::string& p : kPublic) {
    if (underAdminApi(p)) publicAdmin.insert(p);
  }
  EXPECT_EQ(open, publicAdmin) << "the admin routes that answer without the session";
  for (const std::string& p : kSessionGuarded) {
    EXPECT_TRUE(sessionGuarded.contains(p)) << p << " is not registered behind the session";
  }
}

TEST_F(RouteGuards, TheSessionIsWhatLetsTheGuardedRoutesAnswer) {
  std::string cookie = admin_.loginCookie();
  for (const http::Route* route : adminRoutes()) {
    // Logging out would end the session the rest of the walk uses.
    if (kPublic.contains(route->pattern)) continue;
    HttpResult res = sameOrigin(admin_, route->pattern, expectedCall(route->pattern), cookie);
    EXPECT_FALSE(refused(res)) << route->pattern << " answered " << res.status << " " << res.body;
  }
}

TEST_F(RouteGuards, ThePublicRoutesOutsideTheAdminApiHaveNoGuard) {
  const auto routes = admin_.server.router().routes();
  for (const std::string& p : kPublic) {
    if (underAdminApi(p)) continue;
    const http::Route* found = nullptr;
    for (const http::Route& r : routes) {
      if (r.pattern == p) found = &r;
    }
    ASSERT_NE(found, nullptr) << p << " is not registered";
    EXPECT_FALSE(static_cast<bool>(found->guard)) << p << " is guarded";
  }
}

}  // namespace
}  // namespace quorlane::testing
