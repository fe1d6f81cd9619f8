#pragma once
// The whole server assembled: registry, hub, test rooms, routes and the HTTP
// listener on a pool of io threads. Start-up uses it, and so do the tests,
// which run it in-process on a free port with short timings.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "admin/live_history.hpp"
#include "admin/login_throttle.hpp"
#include "app/instance_file.hpp"
#include "app/memory_return.hpp"
#include "db/account_policy.hpp"
#include "db/store.hpp"
#include "handler/hub.hpp"
#include "handler/match_saver.hpp"
#include "handler/ws_session.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "util/error.hpp"

namespace quorlane::app {

// The shortest cluster secret accepted.
inline constexpr std::size_t kMinClusterSecretBytes = 16;

struct Options {
  std::string listen = ":8080";
  // Where game.db and updates/ live; empty means "data" beside the executable.
  std::string dataDir;
  // A postgresql:// URL: the accounts live on that server instead of in
  // game.db (QUORLANE_DATABASE_URL). It holds a password: never log it as
  // it stands (db::maskedDatabaseUrl).
  std::string databaseUrl;
  // A redis:// URL: cluster mode, with the other instances on that Redis
  // (QUORLANE_REDIS_URL). May hold a password: log it masked.
  std::string redisUrl;
  // The authorities a rediss:// server's certificate must chain to, a PEM
  // file (QUORLANE_REDIS_CA_FILE); empty: the system's.
  std::string redisCaFile;
  // How long this instance's registration lives without renewal
  // (QUORLANE_CLUSTER_TTL, seconds): an instance silent for longer counts as
  // dead.
  std::chrono::milliseconds clusterTtl{10'000};
  // How many messages to other instances wait while Redis is away
  // (QUORLANE_CLUSTER_AWAY_LIMIT); past it the players seated across the
  // instances concerned are told they left their room.
  std::size_t clusterAwayLimit = 20'000;
  // The cluster's shared secret (QUORLANE_CLUSTER_SECRET): required in
  // cluster mode, at least kMinClusterSecretBytes. Never logged.
  std::string clusterSecret;
  handler::Timings timings;
  // Bounds on account fields and chat text (QUORLANE_MIN_/MAX_... settings).
  handler::FieldLimits fieldLimits;
  // Time-outs and connection caps of the HTTP server (QUORLANE_HTTP_* and
  // QUORLANE_*CONNECTIONS*, QUORLANE_*_RESERVE, QUORLANE_ADMISSION_*
  // settings).
  http::ServerLimits httpLimits;
  // Per-connection send budget, message sizes and rates
  // (QUORLANE_SEND_BUDGET_BYTES, QUORLANE_MAX_TEXT_MESSAGE_BYTES,
  // QUORLANE_MAX_VOICE_FRAME_BYTES, QUORLANE_MESSAGE_/VOICE_ RATE and BURST,
  // QUORLANE_MESSAGE_OVERFLOW_LIMIT).
  handler::ConnectionLimits connectionLimits;
  // The password hash's cost and the bounds on sessions
  // (QUORLANE_ARGON2_MEMORY_KIB, QUORLANE_ARGON2_ITERATIONS,
  // QUORLANE_MAX_SESSIONS_PER_ACCOUNT, QUORLANE_SESSION_MAX_AGE_DAYS).
  db::AccountPolicy accountPolicy;
  // The backoff on failed admin logins (QUORLANE_ADMIN_LOGIN_* settings).
  admin::LoginLimits adminLogin;
  // How fast player passwords, session tokens and registrations may be
  // tried (QUORLANE_LOGIN_* and QUORLANE_REGISTRATIONS_* settings).
  handler::AccountLimits accountLimits;
  // Event loops, each run by one thread, over which the connections and the
  // matches are spread; 0 means one per core (QUORLANE_IO_THREADS).
  unsigned ioThreads = 0;
  // How long a shutdown waits for the WebSocket clients to go before the
  // loops stop regardless (QUORLANE_SHUTDOWN_SECONDS).
  std::chrono::milliseconds shutdownGrace{10000};
  // How long, before that, /readyz alone answers 503 while everything else
  // is served as usual, so that a proxy's health check takes this instance
  // out before its listener closes (QUORLANE_SHUTDOWN_DRAIN_MS).
  std::chrono::milliseconds shutdownDrain{2000};
  // Where /metrics is served: empty for the main address, or an address
  // of its own (host:port) that is then the only one serving it
  // (QUORLANE_METRICS_LISTEN).
  std::string metricsListen;
  // How often the running matches that changed are written to the data
  // directory's matches.db (QUORLANE_MATCH_SAVE_MS); zero: only at
  // shutdown. A crash loses at most this much of each match.
  std::chrono::milliseconds matchSaveEvery{500};
};

// Settings from the environment: every row of settingsTable() that the
// options hold, each with its default when unset or refused.
Options optionsFromEnvironment();

// The directory "data" beside the running executable, or "data" relative to
// the working directory when the executable's path cannot be read.
std::string defaultDataDir();

class App {
 public:
  explicit App(Options options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The first start-up step: opens the account store at <data>/game.db, or
  // on the PostgreSQL server of the database URL, and logs "Database
  // initialized". The error is the database's; the caller ends the process
  // on it.
  util::MaybeError openStore();
  // The rest of the start-up sequence, up to and including binding the port;
  // logs its lines. Needs an open store. The error is the listener's.
  util::MaybeError start();
  // Serves on one thread per event loop (the caller's thread is not used).
  void runInBackground();
  // Serves the first event loop on the calling thread and each other one on
  // a thread of its own; SIGTERM or SIGINT starts a shutdown. Returns when
  // the loops stop.
  void run();
  void stop();
  // Answers /readyz with 503 for the drain, serving everything else as
  // before; then stops accepting, answers /healthz with 503 too, closes
  // every WebSocket client with 1001 (going away), and stops the loops once
  // the clients have gone or the shutdown grace has passed. The account
  // store finishes every call already made before the App is gone. Any
  // thread.
  void shutdown();
  // From the moment a shutdown is asked for.
  bool shuttingDown() const { return draining_.load(); }

  handler::Hub& hub() { return *hub_; }
  // The routes start-up registered (after start), for checks that walk them.
  const http::Router& router() const { return router_; }
  unsigned short port() const { return server_->port(); }
  // The resolved data directory (valid after openStore).
  const std::string& dataDir() const { return dataDir_; }

 private:
  void registerRoutes();
  // "/metrics" on the main address, or alone on its own address.
  util::MaybeError serveMetrics();
  void runMoreLoops();
  // The shutdown after the drain.
  void closeEverything();
  void awaitClientsGone(std::chrono::steady_clock::time_point deadline);
  // Brings back the matches saved in the data directory and starts saving
  // the running ones there; when their file cannot be used, says so and
  // serves without.
  void keepMatches();
  // The end of a shutdown: every loop stops.
  void stopLoops();

  Options options_;
  std::string dataDir_;
  // The first event loop: the accept loop, the hub's own timers (keep-alive
  // sweep, takeovers, memory return) and its share of the connections and
  // matches; the others carry connections and matches only. Declared before
  // everything that may hold work on them, so that they go last.
  boost::asio::io_context io_{1};
  std::vector<std::unique_ptr<boost::asio::io_context>> moreLoops_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keepRunning_;
  std::shared_ptr<db::Store> store_;
  std::shared_ptr<room::Manager> rooms_;
  // Cluster mode: this data directory's last cluster id, locked while the
  // server runs.
  std::unique_ptr<InstanceFile> instanceFile_;
  std::unique_ptr<handler::Hub> hub_;
  // Running alone: the running matches' records in the data directory.
  // Declared after the hub, whose matches it reads, so that it stops first.
  std::unique_ptr<handler::MatchSaver> matchSaver_;
  std::unique_ptr<handler::WebSocketEndpoint> webSockets_;
  std::unique_ptr<MemoryReturner> memoryReturner_;
  // The admin page's chart: a point a minute on the first loop.
  std::unique_ptr<admin::LiveHistory> liveHistory_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
  // Set when the metrics have an address of their own.
  http::Router metricsRouter_;
  std::unique_ptr<http::Server> metricsServer_;
  std::vector<std::thread> threads_;
  // Cluster mode, at shutdown: hands the running matches to the other
  // instances (it blocks on Redis), before any connection closes.
  std::thread handover_;
  bool handedOver_ = false;  // first loop only
  // Asked to shut down: /readyz says so.
  std::atomic<bool> draining_{false};
  // The drain is over: the listener is closed and /healthz says so too.
  std::atomic<bool> shuttingDown_{false};
  std::unique_ptr<boost::asio::steady_timer> shutdownTimer_;
};

}  // namespace quorlane::app
