#pragma once
// An HTTP server alone, without the game, on a free loopback port and its
// own io thread, with the limits a test gives it. Routes: "/" answers with
// the size of the body it read and the host asked for; "/upload" streams
// its body and answers with the bytes it was handed.

#include <boost/asio/io_context.hpp>

#include <thread>

#include "http/router.hpp"
#include "http/server.hpp"

namespace quorlane::testing {

class LimitedServer {
 public:
  explicit LimitedServer(const http::ServerLimits& limits);
  ~LimitedServer();

  unsigned short port() const { return server_.port(); }

 private:
  boost::asio::io_context io_;
  http::Router router_;
  http::Server server_;
  std::thread thread_;
};

}  // namespace quorlane::testing
