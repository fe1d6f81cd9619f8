// The endpoints that change state (login, logout, user deletion, publishing
// and withdrawing updates) take requests only in the shape the admin page
// sends them: from the page's own origin, with its method and its content
// type. Browsers say where a request comes from; scripts say nothing and are
// served as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin_fixture.hpp"
#include "util/json.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

class StateChanges : public ::testing::Test {
 protected:
  AdminServer admin_;
  std::string cookie_ = admin_.loginCookie();
  std::string self_ = "127.0.0.1:" + std::to_string(admin_.server.port());

  std::int64_t addUser(const std::string& name) {
    auto user = admin_.server.hub().store->registerUser(name, "pw1234", "");
    EXPECT_TRUE(user);
    return user ? user->id : 0;
  }
  std::size_t userCount() {
    auto rows = admin_.server.hub().store->listUsers();
    return rows ? rows->size() : 0;
  }
  bool userExists(std::int64_t id) {
    auto rows = admin_.server.hub().store->listUsers();
    return rows && std::any_of(rows->begin(), rows->end(), [&](const auto& r) { return r.user.id == id; });
  }
  bool sessionValid(const std::string& c) {
    return admin_.call("GET", "/api/admin/check_session", c).body == "{\"ok\":true}\n";
  }
  bool updatePublished() {
    return util::decode(admin_.call("GET", "/api/admin/update_info").body)["published"] == true;
  }
  void publishOne() {
    auto res = admin_.call("POST", "/api/admin/publish_update", cookie_,
                           multipartBody({{"version", "1"}, {"file", "pkg", "pkg.zip"}}), multipartHeaders());
    ASSERT_EQ(util::decode(res.body)["ok"], true) << res.body;
  }
  // Each state-changing request as the page sends it, with `extra` headers.
  std::vector<std::pair<std::string, HttpResult>> sendEach(const Headers& extra, std::int64_t userId) {
    auto with = [&](Headers h) {
      h.insert(h.end(), extra.begin(), extra.end());
      return h;
    };
    Headers json = with({{"Content-Type", "application/json"}});
    std::vector<std::pair<std::string, HttpResult>> out;
    out.emplace_back("delete_user", admin_.call("POST", "/api/admin/delete_user", cookie_,
                                                R"({"id":)" + std::to_string(userId) + "}", json));
    out.emplace_back(
        "publish_update",
        admin_.call("POST", "/api/admin/publish_update", cookie_,
                    multipartBody({{"version", "2"}, {"file", "new", "new.zip"}}), with(multipartHeaders())));
    out.emplace_back("delete_update", admin_.call("POST", "/api/admin/delete_update", cookie_, "", with({})));
    out.emplace_back("logout", admin_.call("POST", "/api/admin/logout", cookie_, "", with({})));
    out.emplace_back("login", admin_.call("POST", "/api/admin/login", "",
                                          std::string(R"({"password":")") + kAdminPassword + "\"}", json));
    return out;
  }
};

TEST_F(StateChanges, OnlyTheOwnOriginOrNoBrowserChangesState) {
  const struct {
    const char* why;
    Headers headers;
  } foreign[] = {
      {"another site", {{"Origin", "http://evil.example"}}},
      {"a host that only starts like ours", {{"Origin", "http://" + self_ + ".evil.example"}}},
      {"another port", {{"Origin", "http://127.0.0.1:1"}}},
      {"an opaque origin", {{"Origin", "null"}}},
      {"cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}},
      {"same-site fetch", {{"Sec-Fetch-Site", "same-site"}}},
      {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}},
      // The browser's own word on the request wins over an Origin that
      // happens to match a Host header.
      {"cross-site with a matching origin",
       {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://" + self_}}},
  };
  publishOne();
  std::int64_t id = addUser("dora");
  for (const auto& c : foreign) {
    Headers headers = c.headers;
    headers.emplace_back("Host", self_);
    for (const auto& [name, res] : sendEach(headers, id)) {
      EXPECT_EQ(res.status, 403) << c.why << ": " << name;
      EXPECT_EQ(res.header("Set-Cookie"), "") << c.why << ": " << name;
    }
    EXPECT_TRUE(sessionValid(cookie_)) << c.why;  // neither logged out nor replaced by a login
    EXPECT_TRUE(userExists(id)) << c.why;
    EXPECT_TRUE(updatePublished()) << c.why;
    EXPECT_EQ(util::decode(admin_.call("GET", "/api/admin/update_info").body)["info"]["version"], "1")
        << c.why;
  }

  const struct {
    const char* why;
    Headers headers;
  } accepted[] = {
      {"a script: neither header", {}},
      {"the page in a current browser", {{"Origin", "http://" + self_}, {"Sec-Fetch-Site", "same-origin"}}},
      {"a browser that names only its origin", {{"Origin", "http://" + self_}}},
      {"a browser that says only same-origin", {{"Sec-Fetch-Site", "same-origin"}}},
      {"behind a TLS proxy that keeps the host", {{"Origin", "https://" + self_}}},
  };
  for (const auto& c : accepted) {
    publishOne();
    id = addUser("erin");
    Headers headers = c.headers;
    headers.emplace_back("Host", self_);
    for (const auto& [name, res] : sendEach(headers, id)) {
      EXPECT_EQ(res.status, 200) << c.why << ": " << name << " " << res.body;
    }
    // Each request did its work: the user and the update are gone, the
    // session that logged out was replaced by the login that followed.
    EXPECT_FALSE(userExists(id)) << c.why;
    EXPECT_FALSE(updatePublished()) << c.why;
    EXPECT_FALSE(sessionValid(cookie_)) << c.why;
    cookie_ = admin_.loginCookie();
  }
}

TEST_F(StateChanges, OnlyThePagesMethodChangesState) {
  publishOne();
  std::int64_t id = addUser("fred");
  Headers json = {{"Content-Type", "application/json"}};
  std::string password = std::string(R"({"password":")") + kAdminPassword + "\"}";
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE", "PATCH"}) {
    const struct {
      const char* path;
      std::string cookie, body;
    } requests[] = {
        {"/api/admin/delete_user", cookie_, R"({"id":)" + std::to_string(id) + "}"},
        {"/api/admin/delete_update", cookie_, ""},
        {"/api/admin/logout", cookie_, ""},
        {"/api/admin/login", "", password},
    };
    for (const auto& r : requests) {
      auto res = admin_.call(method, r.path, r.cookie, r.body, json);
      EXPECT_EQ(res.status, 405) << method << " " << r.path;
      EXPECT_EQ(res.header("Allow"), "POST") << method << " " << r.path;
      EXPECT_EQ(res.header("Set-Cookie"), "") << method << " " << r.path;
    }
  }
  EXPECT_EQ(userCount(), 1u);
  EXPECT_TRUE(updatePublished());
  EXPECT_TRUE(sessionValid(cookie_));
}

TEST_F(StateChanges, JsonEndpointsTakeOnlyJson) {
  std::int64_t id = addUser("gina");
  std::string password = std::string(R"({"password":")") + kAdminPassword + "\"}";
  std::string deletion = R"({"id":)" + std::to_string(id) + "}";
  // The types a cross-site form or a plain fetch can send without asking
  // first, and no type at all.
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded",
                           "multipart/form-data; boundary=x", "application/jsonp", ""}) {
    Headers headers;
    if (*type != '\0') headers.emplace_back("Content-Type", type);
    auto login = admin_.call("POST", "/api/admin/login", "", password, headers);
    EXPECT_EQ(login.status, 415) << type;
    EXPECT_EQ(login.header("Set-Cookie"), "") << type;
    EXPECT_EQ(admin_.call("POST", "/api/admin/delete_user", cookie_, deletion, headers).status, 415) << type;
  }
  EXPECT_TRUE(sessionValid(cookie_));
  EXPECT_EQ(userCount(), 1u);
  // Parameters and the case of the type do not matter.
  EXPECT_EQ(admin_
                .call("POST", "/api/admin/delete_user", cookie_, deletion,
                      {{"Content-Type", "Application/JSON; charset=utf-8"}})
                .body,
            "{\"ok\":true}\n");
  EXPECT_EQ(userCount(), 0u);
}

}  // namespace
}  // namespace quorlane::testing
