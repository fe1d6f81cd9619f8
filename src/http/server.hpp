#pragma once
// The asynchronous HTTP/1.1 server: one accept loop, one coroutine per
// connection, keep-alive and pipelined requests answered in order, under the
// limits of server_limits.hpp.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "http/router.hpp"
#include "http/server_limits.hpp"
#include "util/error.hpp"

namespace quorlane::http {

class Server {
 public:
  // The descriptor limit behind a derived connection cap is read here. The
  // accept loop runs on `io`. Each accepted connection lives on one of
  // `loops`, taken in turn, for its whole life; each loop must be run by
  // one thread, so nothing of a connection needs a strand. With no loops
  // given, every connection gets a strand of its own on `io`.
  Server(boost::asio::io_context& io, const Router& router, const ServerLimits& limits = {},
         std::vector<boost::asio::io_context*> loops = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts accepting. `address` is "host:port" or ":port" (all
  // interfaces); port 0 picks a free port. The error text is the system's.
  util::MaybeError listen(const std::string& address);
  unsigned short port() const;
  // Connections open now, HTTP and upgraded ones alike.
  std::size_t openConnections() const;
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorlane::http
