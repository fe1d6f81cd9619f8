#pragma once
// Request routing by path: exact patterns ("/ws") match that path only, and a
// pattern that ends in "/" matches its whole subtree. The longest matching
// pattern wins, so "/" catches every path nobody else claims. Methods are not
// distinguished: handlers decide what to do with them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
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
// request through to the route's handler.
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
using StreamHandler =
    std::function<std::variant<Response, std::unique_ptr<BodyReader>>(Request&& head)>;

struct Route {
  std::string pattern;
  Guard guard;             // optional; runs before the body is read
  AsyncHandler handler;    // reads the whole body first (up to bodyLimit)
  StreamHandler stream;    // set for streaming routes instead of handler
  UpgradeHandler upgrade;  // set for upgrade routes instead of handler
  std::uint64_t bodyLimit = 0;
};

class Router {
 public:
  static constexpr std::size_t kDefaultBodyLimit = 1 << 20;
  static constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

  void handle(std::string pattern, SyncHandler handler, std::size_t bodyLimit = kDefaultBodyLimit);
  void handleAsync(std::string pattern, AsyncHandler handler, std::size_t bodyLimit = kDefaultBodyLimit);
  void handleStream(std::string pattern, StreamHandler handler, std::uint64_t bodyLimit = kNoBodyLimit);
  void handleUpgrade(std::string pattern, UpgradeHandler handler);

  // Puts `guard` in front of the route already registered under exactly
  // this pattern (replacing an earlier guard). Returns false when there is
  // no such route.
  bool guard(std::string_view pattern, Guard guard);

  // The most specific route for the path, or nullptr when none matches.
  const Route* match(std::string_view path) const;

 private:
  void add(Route route);
  std::vector<Route> routes_;
};

}  // namespace quorlane::http
