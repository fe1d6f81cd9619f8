#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "admin_fixture.hpp"
#include "support/ws_client.hpp"
#include "util/json.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

class AdminApi : public ::testing::Test {
 protected:
  AdminServer admin_;
  db::Store& store() { return *admin_.server.hub().store; }
};

// These must answer 401 without a valid session. Login, logout and check_session are left out
// because they answer a caller who has none.
const char* const kGuarded[] = {
    "/api/admin/stats",          "/api/admin/users",         "/api/admin/delete_user", "/api/admin/online",
    "/api/admin/publish_update", "/api/admin/delete_update", "/api/admin/live",
};

void expectUnauthorized(const HttpResult& res, const std::string& why) {
  EXPECT_EQ(res.status, 401) << why;
  EXPECT_EQ(res.body, "{\"error\":\"unauthorized\"}\n") << why;
  EXPECT_EQ(res.header("Content-Type"), "") << why;
}

TEST_F(AdminApi, GuardLetsOnlyTheCurrentSessionThrough) {
  // The order matters: the second login replaces the first session, the logout ends the second,
  // and the third login leaves one valid session. Sent last, the logout would come from a session
  // already replaced.
  std::string replaced = admin_.loginCookie();
  std::string loggedOut = admin_.loginCookie();
  admin_.call("POST", "/api/admin/logout", loggedOut);
  std::string current = admin_.loginCookie();
  // The empty cookie makes call() send no Cookie header. The last case carries the valid token
  // under a wrong name, so it fails if the guard looks at the value alone.
  const std::pair<const char*, std::string> refused[] = {
      {"no cookie", ""},
      {"empty value", "admin_session="},
      {"replaced by a later login", replaced},
      {"logged out", loggedOut},
      {"another cookie's name", "other=" + current.substr(current.find('=') + 1)},
  };
  for (const char* path : kGuarded) {
    for (const auto& [why, cookie] : refused) {
      expectUnauthorized(admin_.call("POST", path, cookie), std::string(path) + ": " + why);
    }
    // Just 401 is ruled out, since an endpoint may refuse a GET with another status.
    EXPECT_NE(admin_.call("GET", path, current).status, 401) << path;
  }
}

TEST_F(AdminApi, LoginAcceptsOnlyTheExactPassword) {
  // Near misses: the third is a prefix of the real password, the fourth differs in letter case,
  // and the last two hold the right password in the wrong form, a JSON array and a form field.
  const std::string wrong[] = {
      "",
      R"({"password":""})",
      R"({"password":"op<&>pass"})",
      R"({"password":"OP<&>PASS WORD"})",
      R"({"password":42})",
      R"(["op<&>pass word"])",
      "password=op<&>pass word",
  };
  for (const auto& body : wrong) {
    auto res = admin_.call("POST", "/api/admin/login", "", body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"ok\":false}\n") << body;
    EXPECT_EQ(res.header("Set-Cookie"), "") << body;
    admin_.loginCookie();  // a success starts the count of failures afresh
  }
  auto res = admin_.login(kAdminPassword);
  EXPECT_EQ(res.body, "{\"ok\":true}\n");
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  std::string setCookie = res.header("Set-Cookie");
  const std::string suffix = "; Path=/; Max-Age=86400; HttpOnly; SameSite=Strict";
  // 14 characters of name, 64 of token and 50 of suffix make 128. Being an ASSERT, it also keeps
  // the substr(14, 64) below from throwing on a short header.
  ASSERT_EQ(setCookie.size(), std::string("admin_session=").size() + 64 + suffix.size()) << setCookie;
  EXPECT_TRUE(setCookie.starts_with("admin_session=") && setCookie.ends_with(suffix)) << setCookie;
  std::string token = setCookie.substr(14, 64);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
}

TEST_F(AdminApi, CheckSessionFollowsLoginAndLogout) {
  auto check = [&](const std::string& cookie) {
    return admin_.call("GET", "/api/admin/check_session", cookie).body;
  };
  // Nothing passes before the first login, whatever the cookie says.
  EXPECT_EQ(check("admin_session=" + std::string(64, 'a')), "{\"ok\":false}\n");
  std::string cookie = admin_.loginCookie();
  EXPECT_EQ(check(cookie), "{\"ok\":true}\n");

  // A logout without the session leaves it valid.
  auto stranger = admin_.call("POST", "/api/admin/logout", "admin_session=" + std::string(64, 'b'));
  EXPECT_EQ(stranger.body, "{\"ok\":true}\n");
  EXPECT_EQ(stranger.header("Set-Cookie"), "admin_session=; Path=/; Max-Age=0");
  EXPECT_EQ(check(cookie), "{\"ok\":true}\n");

  auto holder = admin_.call("POST", "/api/admin/logout", cookie);
  EXPECT_EQ(holder.body, "{\"ok\":true}\n");
  EXPECT_EQ(holder.header("Content-Type"), "application/json");
  EXPECT_EQ(check(cookie), "{\"ok\":false}\n");
}

TEST_F(AdminApi, FailedLoginsAreLoggedWithTheAddressNeverThePassword) {
  ::testing::internal::CaptureStderr();
  admin_.login("guess-Xq7");
  admin_.loginCookie();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Admin login failed from 127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(log.find("guess-Xq7"), std::string::npos) << log;
  // The tail of the real password is searched for, so a log line that escaped its markup
  // characters would be caught too.
  EXPECT_EQ(log.find("pass word"), std::string::npos) << log;
}

TEST(AdminApiWithoutPassword, NoLoginSucceeds) {
  // A null password unsets the environment variable. The empty string is among the attempts
  // because an unset password must not count as an empty one.
  AdminServer admin(nullptr);
  for (const char* password : {"", "anything", kAdminPassword}) {
    // Just the body is compared: it is the same for a wrong password and for an address held back
    // with 429.
    EXPECT_EQ(admin.login(password).body, "{\"ok\":false}\n") << password;
  }
}

TEST_F(AdminApi, FreshServerStatistics) {
  auto res = admin_.call("GET", "/api/admin/stats", admin_.loginCookie());
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "{\"active_rooms\":4,\"online_clients\":0,\"rooms_in_use\":0,\"total_users\":0}\n");
}

TEST_F(AdminApi, StatisticsAndConnectionsSeeOpenConnections) {
  std::string cookie = admin_.loginCookie();
  // With nobody connected the list is null, unlike the user list, which is [] when empty.
  EXPECT_EQ(admin_.call("GET", "/api/admin/online", cookie).body, "null\n");
  ASSERT_TRUE(store().registerUser("alice", "pw1234", "Alice"));
  WsClient ws(admin_.server.host(), admin_.server.port());
  ws.send("heartbeat");
  ws.readUntil("heartbeat_ack");  // the connection is in the hub's table by now

  auto stats = util::decode(admin_.call("GET", "/api/admin/stats", cookie).body);
  EXPECT_EQ(stats["online_clients"], 1);
  EXPECT_EQ(stats["total_users"], 1);
  auto online = admin_.call("GET", "/api/admin/online", cookie);
  EXPECT_EQ(online.header("Content-Type"), "application/json");
  Json rows = util::decode(online.body);
  ASSERT_TRUE(rows.is_array() && rows.size() == 1) << online.body;
  EXPECT_EQ(rows[0]["id"].get<std::string>().size(), 12u);
  // The connection never logged in or joined a room, so these are present but empty; alice exists
  // in the store without being tied to it.
  for (const char* key : {"username", "nickname", "room_id", "version"}) EXPECT_EQ(rows[0][key], "") << key;
}

TEST_F(AdminApi, UserListNewestFirstWithRfc3339Times) {
  std::string cookie = admin_.loginCookie();
  auto empty = admin_.call("GET", "/api/admin/users", cookie);
  EXPECT_EQ(empty.body, "[]\n");
  EXPECT_EQ(empty.header("Content-Type"), "application/json");

  ASSERT_TRUE(store().registerUser("ann", "pw1234", ""));
  ASSERT_TRUE(store().registerUser("bob<script>", "pw1234", "Bob & co"));
  ASSERT_TRUE(store().login("ann", "pw1234"));
  auto res = admin_.call("GET", "/api/admin/users", cookie);
  // Markup characters leave the server escaped.
  EXPECT_NE(res.body.find("bob\\u003cscript\\u003e"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("Bob \\u0026 co"), std::string::npos) << res.body;
  Json users = util::decode(res.body);
  ASSERT_EQ(users.size(), 2u) << res.body;
  EXPECT_EQ(users[0]["username"], "bob<script>");
  EXPECT_EQ(users[1]["username"], "ann");
  EXPECT_GT(users[0]["id"].get<std::int64_t>(), users[1]["id"].get<std::int64_t>());
  EXPECT_EQ(users[1]["nickname"], "ann");
  EXPECT_EQ(users[1]["bio"], "");
  EXPECT_EQ(users[1]["avatar"], "");

  for (const auto& u : users) {
    EXPECT_TRUE(hasShape(u["created_at"].get<std::string>(), "9999-99-99T99:99:99Z")) << u;
  }
  EXPECT_TRUE(users[0]["last_login"].is_null());
  // The login time keeps its offset and drops trailing zeros of the fraction.
  std::string login = users[1]["last_login"].get<std::string>();
  EXPECT_TRUE(hasShape(login.substr(0, 19), "9999-99-99T99:99:99")) << login;
  // The date's own hyphens come earlier, so the last match starts the zone. A text with .12+02:00
  // after its 19 characters of date and time is 28 long: the zone is +02:00, and 28 - 19 - 6 = 3
  // leaves .12 as the fraction.
  std::string zone = login.substr(login.find_last_of("Z+-"));
  EXPECT_TRUE(zone == "Z" || hasShape(zone.substr(1), "99:99")) << login;
  std::string fraction = login.substr(19, login.size() - 19 - zone.size());
  EXPECT_TRUE(fraction.empty() || (fraction[0] == '.' && fraction.back() != '0')) << login;
}

TEST_F(AdminApi, DeletingAUserEndsTheirSessions) {
  std::string cookie = admin_.loginCookie();
  auto user = store().registerUser("carol", "pw1234", "");
  ASSERT_TRUE(user);
  auto session = store().login("carol", "pw1234");
  ASSERT_TRUE(session);
  ASSERT_TRUE(store().validateToken(session->token));

  // Unknown and unreadable IDs are answered the same way and remove nothing.
  Headers json = {{"Content-Type", "application/json"}};
  for (const char* body : {R"({"id":999999})", "not json", R"({"id":"1"})", ""}) {
    auto res = admin_.call("POST", "/api/admin/delete_user", cookie, body, json);
    EXPECT_EQ(res.body, "{\"ok\":true}\n") << body;
  }
  EXPECT_TRUE(store().validateToken(session->token));

  auto res = admin_.call("POST", "/api/admin/delete_user", cookie,
                         R"({"id":)" + std::to_string(user->id) + "}", json);
  EXPECT_EQ(res.body, "{\"ok\":true}\n");
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  // The answer is the same for an unknown ID, so the store and the user list have to show that the
  // deletion happened.
  EXPECT_FALSE(store().validateToken(session->token));
  EXPECT_EQ(admin_.call("GET", "/api/admin/users", cookie).body, "[]\n");
}

TEST_F(AdminApi, GuardAnswersBeforeTheBodyArrives) {
  // The head announces a body that never comes: only an answer given on the
  // head alone can reach the client before the exchange gives up.
  for (const char* path : {"/api/admin/delete_user", "/api/admin/publish_update"}) {
    // Expect: 100-continue has the client hold its body until the server agrees. A server that
    // read the body before checking the session would send 100 Continue and wait for 500000 bytes.
    std::string out = rawExchange(admin_.server.host(), admin_.server.port(),
                                  std::string("POST ") + path +
                                      " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                      "Content-Length: 500000\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 401", 0), 0u) << path << ": " << out;
    EXPECT_EQ(out.find("100 Continue"), std::string::npos) << out;
  }
}

TEST_F(AdminApi, PageIsServedAsHtml) {
  auto res = admin_.call("GET", "/admin");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(res.body.find("<title>Quorlane - Admin</title>"), std::string::npos);
  // No markup is ever built from server values: the page has no such sink.
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"}) {
    EXPECT_EQ(res.body.find(sink), std::string::npos) << sink;
  }
}

// The hash a Content-Security-Policy gives for an inline element's text.
std::string cspHash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  // Base64 makes 4 characters of each 3 bytes, rounded up. The 32 bytes of SHA-256 give 4 * 11 =
  // 44, plus 1 for the NUL that EVP_EncodeBlock writes and the resize cuts off again.
  std::string b64(4 * ((size + 2) / 3) + 1, '\0');
  b64.resize(
      static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, size)));
  return "'sha256-" + b64 + "'";
}

// The text between the page's one `open` tag and the matching close tag.
std::string inlineText(const std::string& page, const std::string& tag) {
  auto open = page.find("<" + tag + ">");
  auto close = page.find("</" + tag + ">");
  EXPECT_NE(open, std::string::npos) << tag;
  EXPECT_EQ(page.find("<" + tag, open + 1), std::string::npos) << "a second " << tag;
  // EXPECT lets the function run on, so a missing tag has to stop here before npos enters the
  // arithmetic.
  if (open == std::string::npos || close == std::string::npos) return {};
  open += tag.size() + 2;
  return page.substr(open, close - open);
}

TEST_F(AdminApi, PageRunsOnlyItsOwnScriptAndCannotBeFramed) {
  auto res = admin_.call("GET", "/admin");
  EXPECT_EQ(res.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.header("Referrer-Policy"), "no-referrer");
  std::map<std::string, std::string> policy;
  std::string csp = res.header("Content-Security-Policy");
  for (std::size_t at = 0; at < csp.size();) {
    // The last directive may have no semicolon after it: find then gives npos, and min cuts that
    // to the end of the text.
    std::size_t end = std::min(csp.find(';', at), csp.size());
    std::string directive = csp.substr(at, end - at);
    directive.erase(0, directive.find_first_not_of(' '));
    auto space = directive.find(' ');
    policy[directive.substr(0, space)] = space == std::string::npos ? "" : directive.substr(space + 1);
    at = end + 1;
  }
  // Nothing but the page's own script and style, and its calls home.
  EXPECT_EQ(policy["default-src"], "'none'") << csp;
  // The hash is worked out from the page just served, and the whole value must match it, so both
  // an edited script with a stale hash and an extra source fail.
  EXPECT_EQ(policy["script-src"], cspHash(inlineText(res.body, "script"))) << csp;
  EXPECT_EQ(policy["style-src"], cspHash(inlineText(res.body, "style"))) << csp;
  EXPECT_EQ(policy["connect-src"], "'self'") << csp;
  EXPECT_EQ(policy["frame-ancestors"], "'none'") << csp;
  EXPECT_EQ(policy["base-uri"], "'none'") << csp;
  EXPECT_EQ(policy["form-action"], "'none'") << csp;
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
  // Hashes cover elements only: an inline handler or style attribute would
  // be blocked, so the page must have none.
  std::string markup = res.body;
  for (const char* tag : {"script", "style"}) {
    std::string text = inlineText(markup, tag);
    // Script and style text may hold < and = of its own, which the tag scan below would take for
    // markup. The tags themselves stay and are scanned.
    markup.erase(markup.find(text), text.size());
  }
  for (std::size_t open = markup.find('<'); open != std::string::npos; open = markup.find('<', open + 1)) {
    std::istringstream tag(markup.substr(open + 1, markup.find('>', open) - open - 1));
    for (std::string word; tag >> word;) {
      std::string name = word.substr(0, word.find('='));
      // Without an equals sign the name is the whole word, as with a tag name. From onclick=go()
      // it is onclick, 7 of 12 characters, and goes on to the check.
      if (name.size() == word.size()) continue;
      // HTML attribute names ignore case, so ONCLICK must be caught too. The unsigned char matters
      // because tolower is undefined for most negative values.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_TRUE(!name.starts_with("on") && name != "style") << word;
    }
  }
}

}  // namespace
}  // namespace quorlane::testing
