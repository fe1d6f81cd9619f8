#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/cheap_hashing.hpp"
#include "util/log.hpp"

namespace quorlane::testing {

handler::Timings fastTimings() {
  handler::Timings t;
  t.botTurnDelay = std::chrono::milliseconds(5);
  t.botResponseDelay = std::chrono::milliseconds(5);
  t.turnTimeout = std::chrono::milliseconds(2000);
  t.takeoverDelay = std::chrono::milliseconds(1000);
  return t;
}

handler::ConnectionLimits unratedLimits() {
  handler::ConnectionLimits l;
  l.messageRate = 0;
  l.voiceRate = 0;
  return l;
}

handler::AccountLimits unthrottledAccounts() {
  handler::AccountLimits l;
  l.login.firstBackoff = std::chrono::milliseconds(0);
  l.registrationsPerMinutePerAddress = 0;
  l.registrationsPerMinute = 0;
  return l;
}

TestServer::TestServer(handler::Timings timings, http::ServerLimits httpLimits,
                       handler::ConnectionLimits connectionLimits) {
  app::Options o;
  o.timings = timings;
  o.httpLimits = httpLimits;
  o.connectionLimits = connectionLimits;
  o.accountPolicy.hashing = cheapHashing();
  o.accountLimits = unthrottledAccounts();
  start(std::move(o));
}

TestServer::TestServer(const std::function<void(app::Options&)>& adjust) {
  app::Options o;
  o.timings = fastTimings();
  o.connectionLimits = unratedLimits();
  // A test that needs the server's own hash cost sets it back in `adjust`.
  o.accountPolicy.hashing = cheapHashing();
  o.accountLimits = unthrottledAccounts();
  adjust(o);
  start(std::move(o));
}

void TestServer::start(app::Options o) {
  util::initLogging();
  o.listen = "127.0.0.1:0";
  if (o.dataDir.empty()) o.dataDir = dataDir();
  // Two event loops, so that connections sit on different threads.
  o.ioThreads = 2;
  app_ = std::make_unique<app::App>(o);
  if (auto err = app_->openStore()) throw std::runtime_error("test server: " + err->message);
  if (auto err = app_->start()) throw std::runtime_error("test server: " + err->message);
  app_->runInBackground();
}

TestServer::~TestServer() {
  app_->stop();
  app_.reset();  // closes the database before its directory goes
}

}  // namespace quorlane::testing
