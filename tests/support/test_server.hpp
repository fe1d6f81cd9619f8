#pragma once
// An in-process server on a free loopback port, with short timings and its
// own temporary data directory (removed afterwards), for the network-level
// tests.

#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "support/temp_dir.hpp"

namespace quorlane::testing {

// Pacing short enough for tests, long enough to keep the order observable.
handler::Timings fastTimings();
// The server's own limits, but with the message rates off: tests script
// clients far faster than any person, and the rate limits have tests of
// their own that turn them back on.
handler::ConnectionLimits unratedLimits();
// No waits after failed logins and no registration limits, for the same
// reason; the throttle's tests turn them back on.
handler::AccountLimits unthrottledAccounts();

class TestServer {
 public:
  explicit TestServer(handler::Timings timings = fastTimings(), http::ServerLimits httpLimits = {},
                      handler::ConnectionLimits connectionLimits = unratedLimits());
  // The same, with settings of the caller's changed before the start (a
  // cluster's Redis, another server's data directory).
  explicit TestServer(const std::function<void(app::Options&)>& adjust);
  ~TestServer();

  unsigned short port() const { return app_->port(); }
  std::string host() const { return "127.0.0.1"; }
  handler::Hub& hub() { return app_->hub(); }
  // The server's routes, registered as start-up registers them.
  const http::Router& router() const { return app_->router(); }
  std::string dataDir() const { return dataDir_.path().string(); }

 private:
  void start(app::Options o);

  // Declared first, so that it goes last: after the server has closed its
  // database.
  TempDir dataDir_;
  std::unique_ptr<app::App> app_;
};

}  // namespace quorlane::testing
