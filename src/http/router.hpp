#pragma once
// Request routing by path: exact patterns ("/ws") match that path only, and a
// pattern that ends in "/" matches its whole subtree. The longest matching
// pattern wins, so "/" catches every path nobody else claims. Methods are not
// distinguished: handlers (and guards) decide what to do with them.
//
// A route's guard is part of its registration: whoever registers a route
// says there, in its RouteOptions, whether and how it is guarded. There is
// no way to add a guard afterwards, so no list of guarded paths lives apart
// from the routes themselves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/message.hpp"
#include "util/error.hpp"

namespace quorlane::http {

// The raw connection and request of a WebSocket upgrade; defined with the
// Beast types in http/upgrade.hpp, which only the WebSocket code includes.
struct UpgradeRequest;

// Called exactly once, from any thread, with the answer to a request.
using Respond = std::function<void(Response)>;
// Handlers that may wait (on the database, say) answer through `respond`
// instead of returning, so no io thread ever blocks.
using AsyncHandler = std::function<void(Request&& request, Respond respond)>;
using SyncHandler = std::function<Response(const Request& request)>;
// Takes over the connection of a request to an upgrade route.
using UpgradeHandler = std::function<void(std::unique_ptr<UpgradeRequest>)>;

// Sees the request line and headers (`body` is empty) before any byte of the
// body is read. An answer refuses the request with it; nothing lets the
// request through to the route's handler. Given at registration, in the
// route's RouteOptions.
using Guard = std::function<std::optional<Response>(const Request& head)>;

// Takes a request body piece by piece as it comes off the socket, so that a
// body of any size never sits in memory whole. Runs on an io thread.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The next piece of the body. An error stops the reading: the rest of the
  // body is left unread and the connection closes after the answer.
  virtual util::MaybeError onData(std::string_view piece) = 0;
  // Called exactly once: after the last piece with no error, or when the
  // reading stopped, with onData's error or the reason the body could not be
  // read (the peer went away, the body ended early or was malformed). The
  // answer goes through `respond`, which may be called later from any thread.
  virtual void onEnd(util::MaybeError error, Respond respond) = 0;
};

// A streaming route sees the head first and either answers at once (the body
// is then left unread) or hands back the reader for its body.
using StreamHandler = std::function<std::variant<Response, std::unique_ptr<BodyReader>>(Request&& head)>;

// What a registration says besides the pattern and the handler, written at
// the call as `{.guard = ..., .bodyLimit = ...}`; `{}` (the default) is a
// public route with its kind's body limit. (The members' `{}` let a call
// name either one alone without a missing-initializer warning.)
struct RouteOptions {
  // Runs on the head of every request to the route before its body is read;
  // empty leaves the route open to everyone.
  Guard guard{};
  // The largest body the route takes; unset means the default of its kind
  // (Router::kDefaultBodyLimit for whole bodies, Router::kNoBodyLimit for
  // streamed ones).
  std::optional<std::uint64_t> bodyLimit{};
};

struct Route {
  std::string pattern;
  Guard guard;             // empty for a public route; runs before the body is read
  AsyncHandler handler;    // reads the whole body first (up to bodyLimit)
  StreamHandler stream;    // set for streaming routes instead of handler
  UpgradeHandler upgrade;  // set for upgrade routes instead of handler
  std::uint64_t bodyLimit = 0;
  std::size_t metricsSlot = 0;  // the route's label in the request counters
};

class Router {
 public:
  static constexpr std::size_t kDefaultBodyLimit = 1 << 20;
  static constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

  // Each registration names the route's guard (if any) and body limit in
  // `options`. A later registration of the same pattern replaces the earlier
  // one, guard included.
  void handle(std::string pattern, SyncHandler handler, RouteOptions options = {});
  void handleAsync(std::string pattern, AsyncHandler handler, RouteOptions options = {});
  void handleStream(std::string pattern, StreamHandler handler, RouteOptions options = {});
  // An upgrade route takes no options: the connection is handed over on its
  // head, before a guard would run and with no body to limit, so the
  // handler that takes it over decides whom it serves.
  void handleUpgrade(std::string pattern, UpgradeHandler handler);

  // The most specific route for the path, or nullptr when none matches.
  const Route* match(std::string_view path) const;
  // Every registered route, in the order of registration; for checks that
  // walk the whole route set (which routes are guarded, say).
  std::span<const Route> routes() const { return routes_; }

 private:
  void add(Route route);
  std::vector<Route> routes_;
};

}  // namespace quorlane::http
