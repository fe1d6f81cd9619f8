#include "app/app.hpp"

#include <cstdlib>

#include "util/log.hpp"

namespace quorlane::app {

namespace {

constexpr const char* kBanner = "Quorlane Server v0.2.0";

// "http://localhost:8080/admin" for ":8080"; a named host is kept.
std::string adminAddress(const std::string& listen) {
  auto colon = listen.rfind(':');
  std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
  std::string port = colon == std::string::npos ? listen : listen.substr(colon + 1);
  if (host.empty()) host = "localhost";
  return "http://" + host + ":" + port + "/admin";
}

}  // namespace

Options optionsFromEnvironment() {
  Options o;
  if (const char* v = std::getenv("QUORLANE_LISTEN"); v != nullptr && *v != '\0') o.listen = v;
  return o;
}

App::App(Options options) : options_(std::move(options)) {}

App::~App() { stop(); }

util::MaybeError App::start() {
  rooms_ = room::NewManager();
  hub_ = std::make_unique<handler::Hub>(io_, rooms_, options_.timings);
  hub_->InitTestRooms();
  registerRoutes();
  spdlog::info("Server started on {}", options_.listen);
  spdlog::info("Admin panel: {}", adminAddress(options_.listen));
  spdlog::info("Test rooms: TEST3, TEST4, TEST5, TEST6");
  server_ = std::make_unique<http::Server>(io_, router_);
  return server_->listen(options_.listen);
}

void App::registerRoutes() {
  router_.handleUpgrade("/ws", hub_->upgradeHandler());
  router_.handle("/", [](const http::Request&) { return http::Response::text(200, kBanner); });
}

void App::runInBackground(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

void App::run(unsigned threads) {
  if (threads > 1) runInBackground(threads - 1);
  io_.run();
}

void App::stop() {
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace quorlane::app
