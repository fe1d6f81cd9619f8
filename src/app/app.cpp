#include "app/app.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "admin/admin.hpp"
#include "admin/update.hpp"
#include "app/metrics_route.hpp"
#include "app/version.hpp"
#include "db/open_store.hpp"
#include "db/timed_store.hpp"
#include "handler/cluster_bridge.hpp"
#include "handler/live_view.hpp"
#include "handler/sessions.hpp"
#include "handler/ws_session.hpp"
#include "play/play_routes.hpp"
#include "util/log.hpp"
#include "ws/close_code.hpp"

namespace quorlane::app {

namespace {

const std::string kBanner = "Quorlane Server v" + std::string(kVersion);

// "http://localhost:8080/admin" for ":8080"; a named host is kept.
std::string adminAddress(const std::string& listen) {
  auto colon = listen.rfind(':');
  std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
  std::string port = colon == std::string::npos ? listen : listen.substr(colon + 1);
  if (host.empty()) host = "localhost";
  return "http://" + host + ":" + port + "/admin";
}

// A whole-number setting from the environment. Unset or empty gives the
// default; a value that is not a whole number is reported and ignored, so a
// typo never silently turns a limit off.
std::int64_t envNumber(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v, &end, 10);
  if (errno != 0 || end == v || *end != '\0') {
    spdlog::info("Setting {} ignored: not a whole number", name);
    return fallback;
  }
  return n;
}

// A size setting: as envNumber, and a negative value is reported and
// ignored as well.
std::size_t envSize(const char* name, std::size_t fallback) {
  std::int64_t n = envNumber(name, static_cast<std::int64_t>(fallback));
  if (n < 0) {
    spdlog::info("Setting {} ignored: negative", name);
    return fallback;
  }
  return static_cast<std::size_t>(n);
}

handler::FieldLimits fieldLimitsFromEnvironment() {
  handler::FieldLimits l;
  l.usernameMinBytes = envSize("QUORLANE_MIN_USERNAME_BYTES", l.usernameMinBytes);
  l.usernameMaxBytes = envSize("QUORLANE_MAX_USERNAME_BYTES", l.usernameMaxBytes);
  l.passwordMinBytes = envSize("QUORLANE_MIN_PASSWORD_BYTES", l.passwordMinBytes);
  l.passwordMaxBytes = envSize("QUORLANE_MAX_PASSWORD_BYTES", l.passwordMaxBytes);
  l.nicknameMaxChars = envSize("QUORLANE_MAX_NICKNAME_CHARS", l.nicknameMaxChars);
  l.bioMaxChars = envSize("QUORLANE_MAX_BIO_CHARS", l.bioMaxChars);
  l.avatarMaxBytes = envSize("QUORLANE_MAX_AVATAR_BYTES", l.avatarMaxBytes);
  l.chatMaxChars = envSize("QUORLANE_MAX_CHAT_CHARS", l.chatMaxChars);
  l.roomSeatsMax = envSize("QUORLANE_MAX_ROOM_SEATS", l.roomSeatsMax);
  return l;
}

handler::ConnectionLimits connectionLimitsFromEnvironment() {
  handler::ConnectionLimits l;
  l.sendBudgetBytes = envSize("QUORLANE_SEND_BUDGET_BYTES", l.sendBudgetBytes);
  l.maxTextMessageBytes = envSize("QUORLANE_MAX_TEXT_MESSAGE_BYTES", l.maxTextMessageBytes);
  l.maxVoiceFrameBytes = envSize("QUORLANE_MAX_VOICE_FRAME_BYTES", l.maxVoiceFrameBytes);
  l.voiceQueueBytes = envSize("QUORLANE_VOICE_QUEUE_BYTES", l.voiceQueueBytes);
  auto rate = [](const char* name, double fallback) {
    return static_cast<double>(envSize(name, static_cast<std::size_t>(fallback)));
  };
  l.messageRate = rate("QUORLANE_MESSAGE_RATE", l.messageRate);
  l.messageBurst = rate("QUORLANE_MESSAGE_BURST", l.messageBurst);
  l.voiceRate = rate("QUORLANE_VOICE_RATE", l.voiceRate);
  l.voiceBurst = rate("QUORLANE_VOICE_BURST", l.voiceBurst);
  l.overflowLimit = envSize("QUORLANE_MESSAGE_OVERFLOW_LIMIT", l.overflowLimit);
  return l;
}

http::ServerLimits httpLimitsFromEnvironment() {
  http::ServerLimits l;
  auto millis = [](const char* name, std::chrono::milliseconds fallback) {
    return std::chrono::milliseconds(envSize(name, static_cast<std::size_t>(fallback.count())));
  };
  l.headerTimeout = millis("QUORLANE_HTTP_HEADER_TIMEOUT_MS", l.headerTimeout);
  l.idleTimeout = millis("QUORLANE_HTTP_IDLE_TIMEOUT_MS", l.idleTimeout);
  l.transferTimeout = millis("QUORLANE_HTTP_TRANSFER_TIMEOUT_MS", l.transferTimeout);
  l.maxConnectionsPerAddress = envSize("QUORLANE_MAX_CONNECTIONS_PER_ADDRESS", l.maxConnectionsPerAddress);
  l.maxConnections = envSize("QUORLANE_MAX_CONNECTIONS", l.maxConnections);
  l.descriptorReserve = envSize("QUORLANE_DESCRIPTOR_RESERVE", l.descriptorReserve);
  l.httpReserve = envSize("QUORLANE_HTTP_RESERVE", l.httpReserve);
  l.admissionPressurePercent = envSize("QUORLANE_ADMISSION_PRESSURE_PERCENT", l.admissionPressurePercent);
  l.silentWebSocketAge = millis("QUORLANE_ADMISSION_SILENT_WS_MS", l.silentWebSocketAge);
  return l;
}

// QUORLANE_ADMIN_TRUSTED_ADDRESSES: addresses separated by commas or
// spaces, each counted as the throttle counts (an IPv6 address by its /64).
std::vector<std::string> trustedAddressesFromEnvironment() {
  std::vector<std::string> keys;
  const char* v = std::getenv("QUORLANE_ADMIN_TRUSTED_ADDRESSES");
  if (v == nullptr) return keys;
  std::string list(v);
  std::size_t at = 0;
  while (at < list.size()) {
    auto end = list.find_first_of(", ", at);
    if (end == std::string::npos) end = list.size();
    if (end > at) {
      std::string address = list.substr(at, end - at);
      // The key function expects the server's "address:port".
      keys.push_back(admin::loginThrottleKey(address + ":0"));
    }
    at = end + 1;
  }
  return keys;
}

admin::LoginLimits adminLoginLimitsFromEnvironment() {
  admin::LoginLimits l;
  l.freeFailures = envNumber("QUORLANE_ADMIN_LOGIN_FREE_FAILURES", l.freeFailures);
  auto millis = [](const char* name, std::chrono::milliseconds fallback) {
    return std::chrono::milliseconds(envNumber(name, fallback.count()));
  };
  l.firstBackoff = millis("QUORLANE_ADMIN_LOGIN_FIRST_BACKOFF_MS", l.firstBackoff);
  l.maxBackoff = millis("QUORLANE_ADMIN_LOGIN_MAX_BACKOFF_MS", l.maxBackoff);
  auto tracked =
      envNumber("QUORLANE_ADMIN_LOGIN_TRACKED_ADDRESSES", static_cast<std::int64_t>(l.trackedAddresses));
  l.trackedAddresses = tracked > 0 ? static_cast<std::size_t>(tracked) : 1;
  l.checksPerSecond = static_cast<double>(
      envSize("QUORLANE_ADMIN_LOGIN_CHECKS_PER_SECOND", static_cast<std::size_t>(l.checksPerSecond)));
  l.checkBurst = static_cast<double>(
      envSize("QUORLANE_ADMIN_LOGIN_CHECK_BURST", static_cast<std::size_t>(l.checkBurst)));
  l.trustedAddresses = trustedAddressesFromEnvironment();
  return l;
}

handler::AccountLimits accountLimitsFromEnvironment() {
  handler::AccountLimits l;
  auto& b = l.login;
  b.freeFailures = envNumber("QUORLANE_LOGIN_FREE_FAILURES", b.freeFailures);
  auto millis = [](const char* name, std::chrono::milliseconds fallback) {
    return std::chrono::milliseconds(envNumber(name, fallback.count()));
  };
  b.firstBackoff = millis("QUORLANE_LOGIN_FIRST_BACKOFF_MS", b.firstBackoff);
  b.maxBackoff = millis("QUORLANE_LOGIN_MAX_BACKOFF_MS", b.maxBackoff);
  b.tracked = std::max<std::size_t>(envSize("QUORLANE_LOGIN_TRACKED_ENTRIES", b.tracked), 1);
  auto perMinute = [](const char* name, double fallback) {
    return static_cast<double>(envSize(name, static_cast<std::size_t>(fallback)));
  };
  l.registrationsPerMinutePerAddress =
      perMinute("QUORLANE_REGISTRATIONS_PER_MINUTE_PER_ADDRESS", l.registrationsPerMinutePerAddress);
  l.registrationsPerMinute = perMinute("QUORLANE_REGISTRATIONS_PER_MINUTE", l.registrationsPerMinute);
  return l;
}

// A value below the hash's minimum cost is refused rather than taken: a
// typo must not weaken every password stored from then on. Tests that need
// fast hashes set the options directly.
db::AccountPolicy accountPolicyFromEnvironment() {
  db::AccountPolicy p;
  auto atLeast = [](const char* name, std::size_t fallback, std::size_t minimum) {
    std::size_t n = envSize(name, fallback);
    if (n >= minimum) return n;
    spdlog::info("Setting {} ignored: below the minimum of {}", name, minimum);
    return fallback;
  };
  p.hashing.memoryKib =
      atLeast("QUORLANE_ARGON2_MEMORY_KIB", p.hashing.memoryKib, db::PasswordHashing::kMinimumMemoryKib);
  p.hashing.iterations =
      atLeast("QUORLANE_ARGON2_ITERATIONS", p.hashing.iterations, db::PasswordHashing::kMinimumIterations);
  p.sessions.maxPerAccount = atLeast("QUORLANE_MAX_SESSIONS_PER_ACCOUNT", p.sessions.maxPerAccount, 1);
  // A century at most: the cutoff is written as a four-digit year.
  constexpr std::size_t kMaxDays = 36500;
  if (std::size_t days = std::min(envSize("QUORLANE_SESSION_MAX_AGE_DAYS", 0), kMaxDays); days > 0) {
    p.sessions.maxAge = std::chrono::hours(24) * days;
  }
  return p;
}

// The two figures of the admin page's chart.
admin::LiveHistory::Sampler liveCounts(const handler::Hub* hub) {
  return [hub] {
    return admin::LiveHistory::Counts{static_cast<std::int64_t>(hub->onlineCount()),
                                      static_cast<std::int64_t>(hub->matchCount())};
  };
}

// The instances trust one another only through this secret: a short one
// could be guessed by anyone who can reach Redis.
util::MaybeError checkClusterSecret(const std::string& secret) {
  if (secret.empty()) {
    return util::makeError(
        "cluster mode needs QUORLANE_CLUSTER_SECRET, the same secret on every instance (at least " +
        std::to_string(kMinClusterSecretBytes) + " bytes)");
  }
  if (secret.size() < kMinClusterSecretBytes) {
    return util::makeError("QUORLANE_CLUSTER_SECRET is too short: it needs at least " +
                           std::to_string(kMinClusterSecretBytes) + " bytes");
  }
  return std::nullopt;
}

}  // namespace

Options optionsFromEnvironment() {
  Options o;
  if (const char* v = std::getenv("QUORLANE_LISTEN"); v != nullptr && *v != '\0') o.listen = v;
  if (const char* v = std::getenv("QUORLANE_DATA_DIR"); v != nullptr && *v != '\0') o.dataDir = v;
  if (const char* v = std::getenv("QUORLANE_DATABASE_URL"); v != nullptr && *v != '\0') o.databaseUrl = v;
  if (const char* v = std::getenv("QUORLANE_METRICS_LISTEN"); v != nullptr && *v != '\0') o.metricsListen = v;
  if (const char* v = std::getenv("QUORLANE_REDIS_URL"); v != nullptr && *v != '\0') o.redisUrl = v;
  if (const char* v = std::getenv("QUORLANE_CLUSTER_SECRET"); v != nullptr) o.clusterSecret = v;
  if (const char* v = std::getenv("QUORLANE_REDIS_CA_FILE"); v != nullptr && *v != '\0') o.redisCaFile = v;
  // Below a second the renewals (every third of it) would crowd Redis.
  o.clusterTtl = std::chrono::seconds(std::max<std::size_t>(
      1, envSize("QUORLANE_CLUSTER_TTL",
                 static_cast<std::size_t>(
                     std::chrono::duration_cast<std::chrono::seconds>(o.clusterTtl).count()))));
  // None at all would reset every player seated elsewhere at each blip.
  o.clusterAwayLimit = std::max<std::size_t>(1, envSize("QUORLANE_CLUSTER_AWAY_LIMIT", o.clusterAwayLimit));
  o.fieldLimits = fieldLimitsFromEnvironment();
  o.httpLimits = httpLimitsFromEnvironment();
  o.connectionLimits = connectionLimitsFromEnvironment();
  o.adminLogin = adminLoginLimitsFromEnvironment();
  o.accountPolicy = accountPolicyFromEnvironment();
  o.accountLimits = accountLimitsFromEnvironment();
  // More loops than this would only be a typo costing a thread each.
  o.ioThreads = static_cast<unsigned>(std::min<std::size_t>(envSize("QUORLANE_IO_THREADS", 0), 256));
  o.shutdownGrace = std::chrono::seconds(envSize(
      "QUORLANE_SHUTDOWN_SECONDS",
      static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(o.shutdownGrace).count())));
  o.shutdownDrain = std::chrono::milliseconds(
      envSize("QUORLANE_SHUTDOWN_DRAIN_MS", static_cast<std::size_t>(o.shutdownDrain.count())));
  return o;
}

std::string defaultDataDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return "data";
  return (exe.parent_path() / "data").string();
}

App::App(Options options) : options_(std::move(options)) {}

App::~App() { stop(); }

util::MaybeError App::openStore() {
  dataDir_ = options_.dataDir.empty() ? defaultDataDir() : options_.dataDir;
  db::StoreSettings settings{.databaseUrl = options_.databaseUrl,
                             .sqlitePath = (std::filesystem::path(dataDir_) / "game.db").string(),
                             .policy = options_.accountPolicy};
  if (!settings.databaseUrl.empty()) {
    // The SQLite store makes the data directory with its file; the
    // published updates still live there.
    std::error_code ec;
    std::filesystem::create_directories(dataDir_, ec);
    spdlog::info("Database: PostgreSQL at {}", db::maskedDatabaseUrl(settings.databaseUrl));
  }
  auto store = db::openStore(settings);
  if (!store) return store.error();
  // Every call is timed for the metrics, whichever the engine.
  store_ = std::make_shared<db::TimedStore>(std::move(*store));
  spdlog::info("Database initialized");
  return std::nullopt;
}

util::MaybeError App::start() {
  if (!store_) return util::makeError("the account store is not open");
  // The published client updates live here. A failure is ignored, as for
  // the data directory: whoever uses the directory reports the problem.
  ::mkdir((std::filesystem::path(dataDir_) / "updates").c_str(), 0755);
  const unsigned loopCount =
      options_.ioThreads > 0 ? options_.ioThreads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<boost::asio::io_context*> loops{&io_};
  for (unsigned i = 1; i < loopCount; ++i) {
    moreLoops_.push_back(std::make_unique<boost::asio::io_context>(1));
    loops.push_back(moreLoops_.back().get());
  }
  rooms_ = room::newManager();
  hub_ = std::make_unique<handler::Hub>(io_, handler::HubConfig{.rooms = rooms_,
                                                                .store = store_,
                                                                .timings = options_.timings,
                                                                .fieldLimits = options_.fieldLimits,
                                                                .connectionLimits = options_.connectionLimits,
                                                                .accountLimits = options_.accountLimits,
                                                                .matchLoops = loops});
  hub_->initTestRooms();
  if (!options_.redisUrl.empty()) {
    if (auto err = checkClusterSecret(options_.clusterSecret)) return err;
    handler::ClusterSettings cluster;
    cluster.redisUrl = options_.redisUrl;
    cluster.ttl = options_.clusterTtl;
    cluster.record = options_.listen;
    cluster.awayLimit = options_.clusterAwayLimit;
    cluster.secret = options_.clusterSecret;
    cluster.redisCaFile = options_.redisCaFile;
    instanceFile_ = std::make_unique<InstanceFile>(dataDir_);
    cluster.predecessor = instanceFile_->previous().value_or("");
    if (auto err = hub_->enableCluster(std::move(cluster))) return err;
    instanceFile_->record(hub_->cluster()->instanceId());
  }
  handler::Hub* hub = hub_.get();
  liveHistory_ = std::make_unique<admin::LiveHistory>(io_, liveCounts(hub));
  liveHistory_->start();
  registerRoutes();
  spdlog::info("Server started on {}", options_.listen);
  spdlog::info("Admin panel: {}", adminAddress(options_.listen));
  spdlog::info("Test rooms: TEST3, TEST4, TEST5, TEST6");
  server_ = std::make_unique<http::Server>(io_, router_, options_.httpLimits, loops);
  // Every open connection counts, not only the players': a crowd of plain
  // HTTP connections that came and went leaves free heap behind too.
  http::Server* server = server_.get();
  memoryReturner_ = std::make_unique<MemoryReturner>(io_, hub->storeWorkers,
                                                     [server] { return server->openConnections(); });
  // Registered before the listener opens: the routes do not change once
  // requests can come.
  if (auto err = serveMetrics()) return err;
  return server_->listen(options_.listen);
}

util::MaybeError App::serveMetrics() {
  auto live = [this] {
    metrics::LiveFigures f = liveFigures(*hub_);
    f.webSocketConnections = webSockets_->openConnections();
    f.httpConnections = server_->openConnections();
    return f;
  };
  if (options_.metricsListen.empty()) {
    registerMetricsRoute(router_, std::move(live));
    return std::nullopt;
  }
  registerMetricsRoute(metricsRouter_, std::move(live));
  metricsServer_ = std::make_unique<http::Server>(io_, metricsRouter_, options_.httpLimits);
  if (auto err = metricsServer_->listen(options_.metricsListen)) return err;
  spdlog::info("Metrics on {}", options_.metricsListen);
  return std::nullopt;
}

void App::registerRoutes() {
  webSockets_ = std::make_unique<handler::WebSocketEndpoint>(*hub_);
  router_.handleUpgrade("/ws", webSockets_->route());
  router_.handle("/", [](const http::Request&) { return http::Response::text(200, kBanner); });
  play::registerPlayRoutes(router_);
  // For orchestrators: ready until a shutdown is asked for (the drain
  // included, so that a proxy sends nobody new); healthy while serving and
  // the account store answers a query.
  router_.handle("/readyz", [this](const http::Request&) {
    return draining_ ? http::Response::text(503, "shutting down\n") : http::Response::text(200, "ok\n");
  });
  router_.handleAsync("/healthz", [this](http::Request&&, http::Respond respond) {
    if (shuttingDown_) {
      respond(http::Response::text(503, "shutting down\n"));
      return;
    }
    hub_->storeWorkers.post([store = store_, respond = std::move(respond)] {
      auto answered = store->answers();
      if (!answered) {
        // The database's own text names files and tables: for the log only.
        spdlog::info("Health check: account store: {}", answered.error().detail);
        respond(http::Response::text(503, "account store not answering\n"));
        return;
      }
      respond(http::Response::text(200, "ok\n"));
    });
  });

  handler::Hub* hub = hub_.get();
  admin::Config adminConfig;
  adminConfig.password = admin::passwordFromEnvironment();
  adminConfig.store = hub->store;
  adminConfig.executor = &hub->storeWorkers;
  adminConfig.login = options_.adminLogin;
  adminConfig.accountDeleted = [hub](std::int64_t id, const std::string& username) {
    handler::endAccount(*hub, id, username);
  };
  adminConfig.getStats = [hub] {
    admin::Stats s;
    auto users = hub->store->countUsers();
    s.totalUsers = users ? *users : 0;
    if (auto* cluster = hub->cluster()) {
      auto figures = cluster->figures();
      s.activeRooms = figures.rooms;
      s.onlineClients = figures.onlineCount;
      return s;
    }
    s.activeRooms = static_cast<std::int64_t>(hub->roomMgr->roomCount());
    s.onlineClients = static_cast<std::int64_t>(hub->onlineCount());
    return s;
  };
  auto admin = admin::registerAdminRoutes(router_, std::move(adminConfig));
  admin::registerUpdateRoutes(router_, *admin, dataDir_);
  if (hub->cluster() != nullptr) {
    // The other instances' lists are read from Redis: off the event loop.
    router_.handleAsync("/api/admin/online",
                        [hub](http::Request&&, http::Respond respond) {
                          hub->storeWorkers.post([hub, respond = std::move(respond)] {
                            respond(admin::jsonAnswer(hub->cluster()->figures().online));
                          });
                        },
                        {.guard = admin->authWrap()});
  } else {
    router_.handle("/api/admin/online", admin::onlineHandler([hub] { return hub->onlineClientsList(); }),
                   {.guard = admin->authWrap()});
  }
  router_.handleAsync(
      "/api/admin/live",
      admin::liveHandler(
          [hub](std::function<void(util::Json)> done) { handler::gatherLiveRooms(*hub, std::move(done)); },
          liveHistory_->ring(), liveCounts(hub)),
      {.guard = admin->authWrap()});
}

void App::runMoreLoops() {
  // A loop without a connection yet has nothing to wait for: the guard keeps
  // its thread from returning until stop.
  for (auto& loop : moreLoops_) {
    keepRunning_.push_back(boost::asio::make_work_guard(*loop));
    threads_.emplace_back([loop = loop.get()] { loop->run(); });
  }
}

void App::runInBackground() {
  runMoreLoops();
  keepRunning_.push_back(boost::asio::make_work_guard(io_));
  threads_.emplace_back([this] { io_.run(); });
}

void App::run() {
  runMoreLoops();
  boost::asio::signal_set signals(io_, SIGINT, SIGTERM);
  signals.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) shutdown();
  });
  io_.run();
}

void App::shutdown() {
  boost::asio::post(io_, [this] {
    if (draining_.exchange(true)) return;
    spdlog::info("Shutting down");
    shutdownTimer_ = std::make_unique<boost::asio::steady_timer>(io_);
    if (options_.shutdownDrain.count() <= 0) {
      closeEverything();
      return;
    }
    // Only /readyz changes: a proxy checking it sends nobody new here,
    // and whoever still comes in the meantime is served as before.
    spdlog::info("Shutdown: /readyz answers 503 for {} ms before connections close",
                 options_.shutdownDrain.count());
    shutdownTimer_->expires_after(options_.shutdownDrain);
    shutdownTimer_->async_wait([this](const boost::system::error_code& ec) {
      if (!ec) closeEverything();
    });
  });
}

void App::closeEverything() {
  shuttingDown_ = true;
  server_->stop();
  if (metricsServer_) metricsServer_->stop();
  liveHistory_->stop();
  webSockets_->closeAll(ws::kCloseGoingAway);
  awaitClientsGone(std::chrono::steady_clock::now() + options_.shutdownGrace);
}

void App::awaitClientsGone(std::chrono::steady_clock::time_point deadline) {
  if (webSockets_->openConnections() == 0 || std::chrono::steady_clock::now() >= deadline) {
    if (const auto left = webSockets_->openConnections()) {
      spdlog::info("Shutdown grace over: {} connections still open", left);
    }
    // Once the clients' departures have gone out to the rooms' instances,
    // the others learn at once that this one has left, rather than when its
    // registration runs out.
    hub_->stopCluster();
    keepRunning_.clear();
    io_.stop();
    for (auto& loop : moreLoops_) loop->stop();
    return;
  }
  shutdownTimer_->expires_after(std::chrono::milliseconds(20));
  shutdownTimer_->async_wait([this, deadline](const boost::system::error_code& ec) {
    if (!ec) awaitClientsGone(deadline);
  });
}

void App::stop() {
  keepRunning_.clear();
  io_.stop();
  for (auto& loop : moreLoops_) loop->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace quorlane::app
