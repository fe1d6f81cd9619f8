#pragma once
// The operators' side of the server: the admin page, the admin JSON API and
// the one admin session that guards it. The admin session has nothing to do
// with the players' accounts; it is a single token held in memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "admin/audit.hpp"
#include "admin/live_history.hpp"
#include "admin/login_throttle.hpp"
#include "admin/request_rules.hpp"
#include "db/executor.hpp"
#include "db/store.hpp"
#include "http/router.hpp"
#include "util/json.hpp"

namespace quorlane::admin {

// The figures of the dashboard.
struct Stats {
  std::int64_t totalUsers = 0;
  // Every room there is, the four test rooms always among them.
  std::int64_t activeRooms = 0;
  std::int64_t onlineClients = 0;
  // The rooms the live panel lists: those of this instance with a human
  // seat or a running match (a test room only while someone sits in it).
  std::int64_t roomsInUse = 0;
};

// Reads the hub, the room registry and the account store; may block on the
// database, so it is only ever called from the store's worker threads.
using StatsProvider = std::function<Stats()>;

// What the operators can do to the live game, given by start-up (the hub
// does it). Each may be left empty in a server without a hub (a test's),
// whose routes then answer that nothing was found.
struct Moderation {
  // Told why, then closed; false for an unknown connection.
  std::function<bool(const std::string& connectionId, const std::string& reason)> kickConnection;
  // Every connection of the account, as above; how many.
  std::function<std::size_t(std::int64_t userId, const std::string& reason)> kickAccount;
  // Every connection of a banned account is told so and closed; how many.
  std::function<std::size_t(std::int64_t userId)> endBannedAccount;
  // Ends the room's match and gives up its human seats; how many humans
  // sat there, nothing for an unknown room.
  std::function<std::optional<std::size_t>(const std::string& roomId, const std::string& message)> endRoom;
  // A notice to every player (room "") or to one room; how many got it,
  // nothing for an unknown room.
  std::function<std::optional<std::size_t>(const std::string& roomId, const std::string& message)> notice;
  // The usernames connected now; may block (called on the workers).
  std::function<std::unordered_set<std::string>()> onlineUsernames;
};

struct Config {
  // No password means that no login succeeds.
  std::optional<std::string> password;
  std::shared_ptr<db::Store> store;
  // Runs the store calls, off the network threads; must outlive the routes.
  db::Executor* executor = nullptr;
  StatsProvider getStats;
  // How failed logins from one address are held back.
  LoginLimits login;
  // Called on a store worker after an account was deleted, with its ID and
  // username, to end what it still holds live (connections, seats).
  std::function<void(std::int64_t, const std::string&)> accountDeleted;
  Moderation moderation;
};

// The admin password from QUORLANE_ADMIN_PASSWORD; an unset or empty
// variable configures none.
std::optional<std::string> passwordFromEnvironment();

// A new admin token: 32 bytes of the system's cryptographic randomness as 64
// lower-case hex digits.
std::string genSession();

// How the audit names an account: "user 12 (alice)".
std::string userTarget(std::int64_t id, const std::string& username);

// The JSON answer of the admin API: compact, sorted keys, <, > and & escaped,
// a newline at the end. `contentType` false leaves the header out.
http::Response jsonAnswer(const util::Json& value, bool contentType = true);

class Admin : public std::enable_shared_from_this<Admin> {
 public:
  explicit Admin(Config config);

  // Whether the request's first admin_session cookie is non-empty and equals
  // the current token (compared in constant time).
  bool isAuth(const http::Request& req) const;
  // The guards below go into a route's registration (http::RouteOptions).
  // The session guard: lets a request carrying the current session through
  // and refuses any other with 401 {"error":"unauthorized"}, before its body
  // is read. The guard keeps the admin alive.
  http::Guard authWrap() const;
  // The guard of a route that changes state: refuses a request a browser
  // sent from another origin (403), one without the current session when
  // `session` (401), and one that breaks `rules` (405, 415), in that order,
  // all before the body is read.
  http::Guard changeGuard(bool session, ChangeRules rules) const;

  // The workers that run blocking calls off the network threads.
  db::Executor& workers() const { return *config_.executor; }
  const std::shared_ptr<db::Store>& store() const { return config_.store; }
  const Moderation& moderation() const { return config_.moderation; }
  // Where every admin action is recorded.
  const AuditTrail& audit() const { return audit_; }

  // Refused with 429, Retry-After and {"ok":false} while the address is held
  // back after failed logins, or the budget of checks of all addresses is
  // spent (see LoginThrottle); the password is then not looked at.
  http::Response handleLogin(const http::Request& req);
  http::Response handleLogout(const http::Request& req);
  http::Response handleCheckSession(const http::Request& req) const;
  void handleStats(http::Respond respond) const;
  // Without any of the parameters q, page, size and sort: every user,
  // newest first, as a JSON array. With any: {"users":[one page], "page",
  // "size", "sort", "total"}; an unknown sort is refused with 400.
  void handleUsers(const http::Request& req, http::Respond respond) const;
  // Also ends the account's live connections and seats (Config::accountDeleted).
  void handleDeleteUser(const http::Request& req, http::Respond respond) const;

 private:
  std::string currentToken() const;

  Config config_;
  AuditTrail audit_;
  LoginThrottle throttle_;
  mutable std::mutex mu_;  // guards adminSession
  std::string adminSession_;
};

// Adds the page and the admin API (the routes up to the user deletion) to
// the router, each registered with its guard: stats and users behind the
// session guard, login and logout behind the change guard without a
// session, user deletion behind it with one; the page and check_session are
// public. Whoever registers more admin routes gives each its guard (from the
// returned admin, which holds the session) in the same registration.
std::shared_ptr<Admin> registerAdminRoutes(http::Router& router, Config config);

// The list of open connections, as start-up registers it on
// "/api/admin/online" with the session guard; null when nobody is
// connected.
http::SyncHandler onlineHandler(std::function<util::Json()> onlineClientsList);

// Starts gathering the rows of the live panel and calls its argument once,
// from any thread, with the list.
using LiveRoomsGatherer = std::function<void(std::function<void(util::Json)>)>;

// The live panel, as start-up registers it on "/api/admin/live" with the
// session guard: {"history":[the points of `history`, oldest first, then
// one of `counts` now], "rooms":[the gathered rows]}. The point of the
// moment keeps the chart's right edge current between the samples. Answers
// when the rows are in, without holding an io thread meanwhile.
http::AsyncHandler liveHandler(LiveRoomsGatherer gatherRooms, std::shared_ptr<const LiveRing> history,
                               LiveHistory::Sampler counts);

}  // namespace quorlane::admin
