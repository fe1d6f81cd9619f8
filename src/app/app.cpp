#include "app/app.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "admin/admin.hpp"
#include "admin/update.hpp"
#include "app/metrics_route.hpp"
#include "app/rules_route.hpp"
#include "app/settings_table.hpp"
#include "app/version.hpp"
#include "db/open_store.hpp"
#include "db/timed_store.hpp"
#include "handler/cluster_bridge.hpp"
#include "handler/live_view.hpp"
#include "handler/match_record.hpp"
#include "handler/match_save.hpp"
#include "handler/moderation.hpp"
#include "handler/sessions.hpp"
#include "handler/ws_session.hpp"
#include "play/play_routes.hpp"
#include "util/cores.hpp"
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

// The two figures of the admin page's chart.
admin::LiveHistory::Sampler liveCounts(const handler::Hub* hub) {
  // The sampler keeps a bare pointer and reads the hub anew at each call, so the hub must outlive
  // whoever holds it.
  return [hub] {
    return admin::LiveHistory::Counts{static_cast<std::int64_t>(hub->onlineCount()),
                                      static_cast<std::int64_t>(hub->matchCount())};
  };
}

// The operators' actions reach the players through the hub.
admin::Moderation moderationOf(handler::Hub* hub) {
  admin::Moderation m;
  m.kickConnection = [hub](const std::string& id, const std::string& reason) {
    return handler::kickConnection(*hub, id, reason);
  };
  m.kickAccount = [hub](std::int64_t userId, const std::string& reason) {
    return handler::kickAccount(*hub, userId, reason);
  };
  m.endBannedAccount = [hub](std::int64_t userId) { return handler::endBannedAccount(*hub, userId); };
  m.endRoom = [hub](const std::string& roomID, const std::string& message) {
    return handler::endRoom(*hub, roomID, message);
  };
  m.notice = [hub](const std::string& roomID, const std::string& message) {
    return handler::sendNotice(*hub, roomID, message);
  };
  // In cluster mode the whole cluster's list, read from Redis (blocking:
  // this runs on a store worker).
  m.onlineUsernames = [hub] {
    std::unordered_set<std::string> names;
    util::Json rows = hub->cluster() != nullptr ? hub->cluster()->figures().online : hub->onlineClientsList();
    if (rows.is_array()) {
      for (const auto& row : rows) {
        std::string name = util::str(row, "username");
        if (!name.empty()) names.insert(std::move(name));
      }
    }
    return names;
  };
  return m;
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
  for (const auto& setting : settingsTable()) {
    if (setting.read) setting.read(o);
  }
  return o;
}

std::string defaultDataDir() {
  std::error_code ec;
  // The link names the running program, so the data lies beside it whatever the working directory:
  // "/opt/game/server" gives "/opt/game/data". If the link cannot be read, the relative "data" is
  // used.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return "data";
  return (exe.parent_path() / "data").string();
}

App::App(Options options) : options_(std::move(options)) {}

// Joins the threads before the members are destroyed, since their handlers use the hub, the store
// and the servers.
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
  const unsigned loopCount = options_.ioThreads > 0 ? options_.ioThreads : util::coresAvailable();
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
  // Before the test rooms: a saved match in one keeps its room.
  if (options_.redisUrl.empty()) keepMatches();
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
  // The members are looked up when the figures are asked for, not when the route is registered.
  // Both the endpoint and the main server must exist by the time the first request comes.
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
  // With an address of their own the metrics go on a separate router, so the main listener does
  // not serve them. That server is given no further loops, and its listener opens before the main
  // one; if it fails, start returns the error and the main one stays closed.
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
  registerRulesRoute(router_);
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
    // The live panel shows this instance's rooms alone, in cluster mode too.
    s.roomsInUse = static_cast<std::int64_t>(handler::countLiveRooms(*hub));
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
  adminConfig.moderation = moderationOf(hub);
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
    // The guard is made before the thread starts, or run could find the loop empty and return at
    // once. The thread holds a bare pointer, so the loop must not be destroyed before the thread
    // is joined.
    keepRunning_.push_back(boost::asio::make_work_guard(*loop));
    threads_.emplace_back([loop = loop.get()] { loop->run(); });
  }
}

void App::runInBackground() {
  runMoreLoops();
  // The main loop gets a guard and a thread here because the caller does not run it and returns at
  // once. Such a caller ends the server with stop, or with shutdown followed by stop.
  keepRunning_.push_back(boost::asio::make_work_guard(io_));
  threads_.emplace_back([this] { io_.run(); });
}

void App::run() {
  runMoreLoops();
  boost::asio::signal_set signals(io_, SIGINT, SIGTERM);
  // The wait is armed once, and a cancelled wait does nothing. While the set exists a second
  // SIGINT no longer has its default effect, so it does not cut the grace short. The pending wait
  // also keeps the main loop from running out of work.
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
  // The players who come back through another instance find their room
  // there, not here.
  if (auto* cluster = hub_->cluster(); cluster != nullptr && !handedOver_) {
    handedOver_ = true;
    handover_ = std::thread([this, cluster] {
      cluster->handOver();
      boost::asio::post(io_, [this] { closeEverything(); });
    });
    return;
  }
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
    if (!matchSaver_) {
      stopLoops();
      return;
    }
    // The loops run on while the records are written: the matches' homes
    // are still theirs, and the saver takes each match's mutex.
    matchSaver_->finish([this](std::size_t saved) {
      spdlog::info("Shutdown: {} running matches saved", saved);
      boost::asio::post(io_, [this] { stopLoops(); });
    });
    return;
  }
  shutdownTimer_->expires_after(std::chrono::milliseconds(20));
  shutdownTimer_->async_wait([this, deadline](const boost::system::error_code& ec) {
    if (!ec) awaitClientsGone(deadline);
  });
}

void App::stopLoops() {
  keepRunning_.clear();
  io_.stop();
  for (auto& loop : moreLoops_) loop->stop();
}

void App::keepMatches() {
  // Without its records the server still serves: only a restart would end
  // its matches, as it did before they were kept. That is said, loudly.
  auto store = db::MatchStore::open((std::filesystem::path(dataDir_) / "matches.db").string());
  if (!store) {
    spdlog::error("Running matches will not survive a restart: {}", store.error().message);
    return;
  }
  auto saved = (*store)->loadAll();
  if (!saved) {
    spdlog::error("Running matches will not survive a restart: match records: {}", saved.error().message);
    return;
  }
  std::set<std::string> stored;
  std::size_t restored = 0;
  for (auto& [roomID, text] : *saved) {
    stored.insert(roomID);
    auto decoded = handler::decodeMatchRecord(text);
    auto err =
        decoded ? handler::restoreMatch(*hub_, std::move(*decoded)) : util::MaybeError(decoded.error());
    if (err) {
      spdlog::info("Saved match of room {} skipped: {}", roomID, err->message);
      continue;
    }
    ++restored;
    spdlog::info("Match restored in room {}", roomID);
  }
  if (!saved->empty()) spdlog::info("Matches restored: {} of {}", restored, saved->size());
  matchSaver_ = std::make_unique<handler::MatchSaver>(*hub_, std::move(*store), options_.matchSaveEvery,
                                                      std::move(stored));
}

void App::stop() {
  if (handover_.joinable()) handover_.join();
  stopLoops();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace quorlane::app
