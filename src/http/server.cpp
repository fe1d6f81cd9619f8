#include "http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "http/accept_errors.hpp"
#include "http/connection.hpp"
#include "http/connection_limits.hpp"
#include "util/log.hpp"

namespace quorlane::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// After the system ran out of descriptors or memory for a new connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

ConnectionTable::Caps capsOf(const ServerLimits& limits) {
  auto caps = capsFor(limits.maxConnections, limits.maxConnectionsPerAddress, limits.descriptorReserve,
                      limits.httpReserve, descriptorLimit());
  caps.pressure = pressureFor(caps.total, limits.admissionPressurePercent);
  caps.silentWebSocketAge = limits.silentWebSocketAge;
  return caps;
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(asio::io_context& io, const Router& router, const ServerLimits& limits,
       std::vector<asio::io_context*> loops)
      : io(io),
        loops(std::move(loops)),
        router(router),
        limits(limits),
        acceptor(io),
        connections(std::make_shared<ConnectionTable>(capsOf(limits))) {}

  asio::io_context& io;
  const std::vector<asio::io_context*> loops;
  // Touched by the accept loop alone, so it needs no lock. With three loops, sockets go to 0, 1,
  // 2, then 0 again.
  std::size_t nextLoop = 0;
  const Router& router;
  const ServerLimits limits;
  tcp::acceptor acceptor;
  // Shared with the slots, which may outlive the server.
  std::shared_ptr<ConnectionTable> connections;
  LogThrottle acceptFailures;
  LogThrottle refusals;

  asio::awaitable<void> acceptLoop() {
    // Keeps Impl alive while the coroutine is suspended, even after the Server has been destroyed.
    auto self = shared_from_this();
    for (;;) {
      ErrorCode ec;
      // The executor is chosen before the accept because a socket is bound to it for life. On the
      // shared io context a strand keeps one connection's handlers from running at the same time.
      tcp::socket socket = loops.empty() ? tcp::socket(asio::make_strand(io))
                                         : tcp::socket(loops[nextLoop++ % loops.size()]->get_executor());
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of file descriptors and similar: keep serving the others.
        if (auto times = acceptFailures.note(LogThrottle::Clock::now())) {
          spdlog::warn("Accept: {} ({} times)", ec.message(), *times);
        }
        // A connection that could not be accepted for lack of resources stays queued, so retrying
        // at once would spin.
        if (acceptNeedsPause(ec)) {
          asio::steady_timer pause(io, kAcceptPause);
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        continue;
      }
      std::optional<ConnectionSlot> slot = admit(socket);
      if (!slot) {
        // Over a cap: closed unanswered, which costs the least.
        if (auto times = refusals.note(LogThrottle::Clock::now())) {
          spdlog::warn("Connection limit reached: new connections closed ({} times)", *times);
        }
        socket.close(ec);
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      // Fetched first: in the call below the socket may be moved from before another argument is
      // evaluated.
      auto ex = socket.get_executor();
      asio::co_spawn(ex, serveConnection(std::move(socket), std::move(*slot), router, limits),
                     asio::detached);
    }
  }

  std::optional<ConnectionSlot> admit(const tcp::socket& socket) {
    ErrorCode ec;
    auto ep = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;  // already gone
    return connections->admit(addressKey(ep.address()));
  }
};

Server::Server(asio::io_context& io, const Router& router, const ServerLimits& limits,
               std::vector<asio::io_context*> loops)
    : impl_(std::make_shared<Impl>(io, router, limits, std::move(loops))) {}

Server::~Server() { stop(); }

util::MaybeError Server::listen(const std::string& address) {
  auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
  std::string portText = colon == std::string::npos ? address : address.substr(colon + 1);
  // An IPv6 host comes in brackets to set its colons apart from the port's: "[::1]:8080" leaves
  // "::1" here.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  try {
    port = std::stoul(portText);
  } catch (...) {
    return util::makeError("listen tcp " + address + ": address " + address + ": missing port in address");
  }
  // Checked before the narrowing casts below, where 65536 would turn into port 0.
  if (port > 65535)
    return util::makeError("listen tcp " + address + ": address " + portText + ": invalid port");

  ErrorCode ec;
  // Reads ec by reference at the moment of the call, so it has to run before another operation
  // overwrites the code.
  auto fail = [&](const char* op) {
    std::string msg = ec.message();
    if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
    return util::makeError("listen tcp " + address + ": " + op + ": " + msg);
  };
  tcp::endpoint ep;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    // Parses numeric addresses only; a name such as "localhost" is an error.
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return fail("lookup");
    ep = tcp::endpoint(addr, static_cast<unsigned short>(port));
  }
  auto& acc = impl_->acceptor;
  acc.open(ep.protocol(), ec);
  if (ec && host.empty()) {
    // No IPv6 on this machine: all interfaces then means all IPv4 ones.
    ep = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    acc.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket");
  // Both options must be set before bind to have effect. With v6_only off, the one IPv6 socket
  // also takes IPv4 clients.
  if (ep.protocol() == tcp::v6()) acc.set_option(asio::ip::v6_only(false), ec);
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  acc.bind(ep, ec);
  if (ec) {
    // The message is built first because close reuses ec.
    auto err = fail("bind");
    acc.close(ec);
    return err;
  }
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  return std::nullopt;
}

std::size_t Server::openConnections() const { return impl_->connections->open(); }

// Tells which port the system picked after listening on port 0; without an open acceptor the
// result is 0.
unsigned short Server::port() const {
  ErrorCode ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

// Returns before the acceptor is closed. The close then ends the pending accept and with it the
// loop; connections already handed over are not touched here.
void Server::stop() {
  // The accept loop owns the acceptor on the io threads: close it there.
  asio::post(impl_->io, [impl = impl_] {
    ErrorCode ec;
    impl->acceptor.close(ec);
  });
}

}  // namespace quorlane::http
