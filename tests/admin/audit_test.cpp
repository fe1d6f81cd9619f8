// Every admin action leaves an entry in the audit, readable at
// /api/admin/audit, with the moment, the address and the target, and never
// a secret.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admin_fixture.hpp"
#include "support/ws_client.hpp"
#include "util/json.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

class Audit : public ::testing::Test {
 protected:
  AdminServer admin_;

  Json post(const std::string& cookie, const std::string& path, const Json& body) {
    auto res = admin_.call("POST", path, cookie, util::encode(body), {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, 200) << path << ": " << res.body;
    return util::decode(res.body);
  }

  // The entries are written behind the answers: asks until `total` are in
  // (up to 5 s).
  Json auditOnce(const std::string& cookie, std::int64_t total, const std::string& query = "") {
    Json page;
    for (int i = 0; i < 250; ++i) {
      auto res = admin_.call("GET", "/api/admin/audit" + query, cookie);
      EXPECT_EQ(res.status, 200) << res.body;
      page = util::decode(res.body);
      if (page["total"] == total) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return page;
  }
};

TEST_F(Audit, RecordsEveryActionWithItsAddressAndTargetAndNoSecret) {
  ASSERT_TRUE(admin_.server.hub().store->registerUser("carol", "pw1234", "Carol"));
  const std::int64_t carol = admin_.server.hub().store->getProfile("carol")->id;
  WsClient player(admin_.server.host(), admin_.server.port());
  player.send("heartbeat");
  player.readUntil("heartbeat_ack");

  admin_.login("not-the-password-9f");
  std::string cookie = admin_.loginCookie();
  post(cookie, "/api/admin/notice", {{"message", "维护"}});
  post(cookie, "/api/admin/ban", {{"id", carol}});
  post(cookie, "/api/admin/unban", {{"id", carol}});
  post(cookie, "/api/admin/kick", {{"user_id", carol}, {"reason", "刷屏"}});
  post(cookie, "/api/admin/end_room", {{"room_id", "TEST5"}});
  auto published =
      admin_.call("POST", "/api/admin/publish_update", cookie,
                  multipartBody({{"version", "1.2.0"}, {"file", "PK", "client.zip"}}), multipartHeaders());
  ASSERT_NE(published.body.find("\"ok\":true"), std::string::npos) << published.body;
  admin_.call("POST", "/api/admin/delete_update", cookie);
  post(cookie, "/api/admin/delete_user", {{"id", carol}});
  admin_.call("POST", "/api/admin/logout", cookie);
  // Refused logouts and unknown targets record nothing.
  admin_.call("POST", "/api/admin/logout", cookie);
  cookie = admin_.loginCookie();
  post(cookie, "/api/admin/ban", {{"id", carol}});

  struct Expected {
    const char* action;
    std::string target;
    const char* detail;
  };
  const std::string user = "user " + std::to_string(carol);
  // Newest first.
  const std::vector<Expected> expected = {
      {"login", "", ""},
      {"logout", "", ""},
      {"delete_user", user + " (carol)", ""},
      {"delete_update", "v1.2.0", "client.zip"},
      {"publish_update", "v1.2.0", "client.zip"},
      {"end_room", "room TEST5", "房间已被管理员关闭"},
      {"kick", user, "刷屏"},
      {"unban", user + " (carol)", ""},
      {"ban", user + " (carol)", "0 closed"},
      {"notice", "all", "维护"},
      {"login", "", ""},
      {"login_failed", "", ""},
  };
  Json page = auditOnce(cookie, static_cast<std::int64_t>(expected.size()), "?size=100");
  ASSERT_EQ(page["entries"].size(), expected.size()) << page.dump(1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& e = page["entries"][i];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["action"], expected[i].action);
    EXPECT_EQ(e["target"], expected[i].target);
    EXPECT_EQ(e["detail"], expected[i].detail);
    EXPECT_EQ(e["address"], "127.0.0.1");
    EXPECT_TRUE(hasShape(e["at"].get<std::string>(), "9999-99-99T99:99:99Z"));
  }
  const std::string text = page.dump();
  for (const std::string& secret : {std::string("not-the-password-9f"), std::string(kAdminPassword),
                                    cookie.substr(cookie.find('=') + 1)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  Json second = auditOnce(cookie, static_cast<std::int64_t>(expected.size()), "?page=2&size=5");
  EXPECT_EQ(second["page"], 2);
  EXPECT_EQ(second["size"], 5);
  ASSERT_EQ(second["entries"].size(), 5u);
  EXPECT_EQ(second["entries"][0]["action"], "end_room");
}

}  // namespace
}  // namespace quorlane::testing
