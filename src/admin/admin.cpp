#include "admin/admin.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "admin/moderation_routes.hpp"
#include "admin/page_headers.hpp"
#include "admin/user_list.hpp"
#include "http/cookies.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"

namespace quorlane::admin {
namespace {

constexpr const char* kCookieName = "admin_session";
constexpr std::int64_t kCookieMaxAge = 86400;  // one day

util::Json okAnswer(bool ok) { return util::Json{{"ok", ok}}; }

// A 401 names the way in. The session is a cookie the login hands out, not
// anything a browser's own password dialog could supply, so the scheme is
// our own: a browser shows no dialog for it, and the page logs in itself.
http::Response unauthorized() {
  http::Response r = jsonAnswer({{"error", "unauthorized"}}, false);
  r.status = 401;
  r.set("WWW-Authenticate",
        std::string("Cookie realm=\"quorlane-admin\", cookie-name=\"") + kCookieName + "\"");
  return r;
}

// Whole seconds, rounded up: a client that waits this long is let in.
std::int64_t secondsToWait(std::chrono::steady_clock::duration d) {
  // With 1200 ms left the answer is 2, and with nothing left it is still 1, so Retry-After never
  // tells a client to come back in 0 seconds.
  return std::max<std::int64_t>(std::chrono::ceil<std::chrono::seconds>(d).count(), 1);
}

// The cookie carries only hex digits and fixed attributes, so formatting
// cannot fail; a failure would be a bug here, and answers without it.
void setSessionCookie(http::Response& resp, const std::string& token, std::int64_t maxAge, bool fresh) {
  // Login and logout must agree on name and path: a browser replaces a stored cookie only when
  // both match, and otherwise would keep two side by side.
  http::SetCookie c;
  c.name = kCookieName;
  c.value = token;
  c.path = "/";
  c.maxAge = maxAge;
  if (fresh) {
    c.httpOnly = true;
    // The page is same-origin: a cross-site request never needs the cookie.
    c.sameSite = http::SameSite::Strict;
  }
  if (auto header = http::formatSetCookie(c)) resp.headers.push_back({"Set-Cookie", std::move(*header)});
}

std::unordered_set<std::string> onlineNow(const Moderation& m) {
  return m.onlineUsernames ? m.onlineUsernames() : std::unordered_set<std::string>{};
}

}  // namespace

std::optional<std::string> passwordFromEnvironment() {
  const char* v = std::getenv("QUORLANE_ADMIN_PASSWORD");
  // An empty variable has to count as unset; taken as a password, it would let an empty one match
  // at login.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string genSession() { return util::randomHex(32); }

std::string userTarget(std::int64_t id, const std::string& username) {
  return "user " + std::to_string(id) + " (" + username + ")";
}

http::Response jsonAnswer(const util::Json& value, bool contentType) {
  http::Response r;
  if (contentType) r.set("Content-Type", "application/json");
  r.body = util::encode(value) + "\n";
  return r;
}

Admin::Admin(Config config)
    : config_(std::move(config)), audit_(config_.store, config_.executor), throttle_(config_.login) {}

// Returns a copy, so mu_ is held only while copying and the comparison in isAuth runs without it.
std::string Admin::currentToken() const {
  std::lock_guard lock(mu_);
  return adminSession_;
}

bool Admin::isAuth(const http::Request& req) const {
  auto cookie = http::cookieValue(req, kCookieName);
  if (!cookie || cookie->empty()) return false;
  std::string token = currentToken();
  // An empty token means that no session exists, as before the first login and after a logout.
  return !token.empty() && util::constantTimeEqual(*cookie, token);
}

// An empty optional lets the request through and a response stops it. shared_from_this requires
// that a shared_ptr already owns this Admin, as registerAdminRoutes arranges; on a plain object it
// throws std::bad_weak_ptr.
http::Guard Admin::authWrap() const {
  return [self = shared_from_this()](const http::Request& req) -> std::optional<http::Response> {
    if (self->isAuth(req)) return std::nullopt;
    return unauthorized();
  };
}

http::Guard Admin::changeGuard(bool session, ChangeRules rules) const {
  return
      [self = shared_from_this(), session, rules](const http::Request& req) -> std::optional<http::Response> {
        if (auto refused = refuseForeignOrigin(req)) return refused;
        // Login cannot demand the session it is about to create, so it registers with `session`
        // false, as does logout.
        if (session && !self->isAuth(req)) return unauthorized();
        return refuseMethodOrType(req, rules);
      };
}

http::Response Admin::handleLogin(const http::Request& req) {
  std::string password = util::str(util::decode(req.body), "password");
  std::string from = loginThrottleKey(req.remoteAddress);
  auto outcome = throttle_.attempt(from, std::chrono::steady_clock::now(), [&] {
    return config_.password && util::constantTimeEqual(password, *config_.password);
  });
  using Kind = LoginThrottle::Outcome::Kind;
  if (outcome.kind == Kind::Refused) {
    // One entry per spell of refusals: a flood of them adds no rows.
    if (outcome.firstRefusal)
      audit_.record("login_refused", req.remoteAddress, "", "too many failed attempts");
    if (outcome.firstRefusal && outcome.overall) {
      spdlog::warn("Admin logins refused: too many attempts from all addresses together (first from {})",
                   from);
    } else if (outcome.firstRefusal) {
      spdlog::info("Admin login from {} refused: too many failed attempts, next attempt in {} s", from,
                   secondsToWait(outcome.wait));
    }
    // Same body as a wrong password, so the page and scripts read it alike;
    // the status and Retry-After tell a client that waiting helps.
    http::Response r = jsonAnswer(okAnswer(false));
    r.status = 429;
    r.set("Retry-After", std::to_string(secondsToWait(outcome.wait)));
    return r;
  }
  if (outcome.kind == Kind::Failed) {
    if (outcome.wait.count() > 0) {
      spdlog::info("Admin login failed from {} ({} failures in a row; next attempt in {} s)", from,
                   outcome.failures, secondsToWait(outcome.wait));
    } else {
      spdlog::info("Admin login failed from {}", from);
    }
    audit_.record("login_failed", req.remoteAddress, "");
    return jsonAnswer(okAnswer(false));
  }
  std::string token = genSession();
  {
    std::lock_guard lock(mu_);
    adminSession_ = token;
  }
  audit_.record("login", req.remoteAddress, "");
  http::Response r = jsonAnswer(okAnswer(true));
  setSessionCookie(r, token, kCookieMaxAge, true);
  return r;
}

http::Response Admin::handleLogout(const http::Request& req) {
  auto cookie = http::cookieValue(req, kCookieName);
  if (cookie && !cookie->empty()) {
    // Test and clear in one step, so that a login racing this logout is
    // never undone by it.
    bool ended = false;
    {
      std::lock_guard lock(mu_);
      ended = !adminSession_.empty() && util::constantTimeEqual(*cookie, adminSession_);
      if (ended) adminSession_.clear();
    }
    // Only a session that ended is recorded: anyone may post a logout.
    if (ended) audit_.record("logout", req.remoteAddress, "");
  }
  http::Response r = jsonAnswer(okAnswer(true));
  setSessionCookie(r, "", 0, false);
  return r;
}

// Registered without a guard, so that a visitor without a session gets a plain false here and not
// a 401.
http::Response Admin::handleCheckSession(const http::Request& req) const {
  return jsonAnswer(okAnswer(isAuth(req)));
}

void Admin::handleStats(http::Respond respond) const {
  config_.executor->post([getStats = config_.getStats, respond = std::move(respond)] {
    Stats s = getStats();
    respond(jsonAnswer({{"total_users", s.totalUsers},
                        {"active_rooms", s.activeRooms},
                        {"online_clients", s.onlineClients},
                        {"rooms_in_use", s.roomsInUse}}));
  });
}

void Admin::handleUsers(const http::Request& req, http::Respond respond) const {
  auto query = userQueryOf(req.query);
  if (!query) {
    http::Response r = jsonAnswer({{"error", query.error().message}});
    r.status = 400;
    respond(std::move(r));
    return;
  }
  config_.executor->post([store = config_.store, moderation = config_.moderation, query = std::move(*query),
                          respond = std::move(respond)] {
    if (!query) {
      auto rows = store->listUsers();
      if (!rows) {
        respond(jsonAnswer(util::Json::array(), false));
        return;
      }
      respond(jsonAnswer(userRows(*rows, onlineNow(moderation))));
      return;
    }
    auto page = store->findUsers(*query);
    if (!page) {
      spdlog::warn("User list not read: {}", page.error().detail);
      http::Response r = jsonAnswer({{"error", "user list unavailable"}});
      r.status = 503;
      respond(std::move(r));
      return;
    }
    respond(jsonAnswer({{"users", userRows(page->rows, onlineNow(moderation))},
                        {"page", query->page},
                        {"size", query->size},
                        {"sort", sortName(query->sort)},
                        {"total", page->total}}));
  });
}

void Admin::handleDeleteUser(const http::Request& req, http::Respond respond) const {
  std::int64_t id = util::num(util::decode(req.body), "id");
  config_.executor->post(
      [self = shared_from_this(), id, from = req.remoteAddress, respond = std::move(respond)] {
        // Failures are not reported: the operator reloads the list and sees.
        auto removed = self->config_.store->deleteUser(id);
        if (removed && *removed) {
          if (self->config_.accountDeleted) self->config_.accountDeleted(id, **removed);
          self->audit_.record("delete_user", from, userTarget(id, **removed));
        }
        respond(jsonAnswer(okAnswer(true)));
      });
}

std::shared_ptr<Admin> registerAdminRoutes(http::Router& router, Config config) {
  auto a = std::make_shared<Admin>(std::move(config));
  // Each route names its guard here, where it is registered. The state
  // changes take what the page sends: JSON bodies for login and deletion, no
  // body for logout.
  router.handle("/admin", [](const http::Request&) { return pageAnswer(); });
  router.handle("/api/admin/login", [a](const http::Request& req) { return a->handleLogin(req); },
                {.guard = a->changeGuard(false, {"POST", "application/json"})});
  router.handle("/api/admin/logout", [a](const http::Request& req) { return a->handleLogout(req); },
                {.guard = a->changeGuard(false, {"POST", nullptr})});
  router.handle("/api/admin/check_session",
                [a](const http::Request& req) { return a->handleCheckSession(req); });
  router.handleAsync("/api/admin/stats",
                     [a](http::Request&&, http::Respond respond) { a->handleStats(std::move(respond)); },
                     {.guard = a->authWrap()});
  router.handleAsync(
      "/api/admin/users",
      [a](http::Request&& req, http::Respond respond) { a->handleUsers(req, std::move(respond)); },
      {.guard = a->authWrap()});
  router.handleAsync(
      "/api/admin/delete_user",
      [a](http::Request&& req, http::Respond respond) { a->handleDeleteUser(req, std::move(respond)); },
      {.guard = a->changeGuard(true, {"POST", "application/json"})});
  registerModerationRoutes(router, a);
  return a;
}

http::SyncHandler onlineHandler(std::function<util::Json()> onlineClientsList) {
  // The list is taken afresh for each request and inside the handler itself, not on the executor.
  return [list = std::move(onlineClientsList)](const http::Request&) {
    return jsonAnswer(util::listOrNull(list()));
  };
}

http::AsyncHandler liveHandler(LiveRoomsGatherer gatherRooms, std::shared_ptr<const LiveRing> history,
                               LiveHistory::Sampler counts) {
  return [gather = std::move(gatherRooms), history = std::move(history), counts = std::move(counts)](
             http::Request&&, http::Respond respond) {
    // json() builds a new array, so the extra point goes into this answer only and the ring keeps
    // its own; a full ring gives 61 points.
    util::Json points = history->json();
    points.push_back(livePointJson(LiveHistory::stamp(counts())));
    // The callback moves `points` out, hence `mutable`, and relies on the gatherer calling it just
    // once.
    gather([points = std::move(points), respond = std::move(respond)](util::Json rooms) mutable {
      respond(jsonAnswer({{"history", std::move(points)}, {"rooms", std::move(rooms)}}));
    });
  };
}

}  // namespace quorlane::admin
