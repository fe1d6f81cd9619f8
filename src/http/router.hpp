#pragma once
// Request routing by path: exact patterns ("/ws") match that path only, and a
// pattern that ends in "/" matches its whole subtree. The longest matching
// pattern wins, so "/" catches every path nobody else claims. Methods are not
// distinguished: handlers decide what to do with them.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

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

struct Route {
  std::string pattern;
  AsyncHandler handler;
  UpgradeHandler upgrade;  // set for upgrade routes instead of handler
  std::size_t bodyLimit = 0;
};

class Router {
 public:
  static constexpr std::size_t kDefaultBodyLimit = 1 << 20;

  void handle(std::string pattern, SyncHandler handler, std::size_t bodyLimit = kDefaultBodyLimit);
  void handleAsync(std::string pattern, AsyncHandler handler, std::size_t bodyLimit = kDefaultBodyLimit);
  void handleUpgrade(std::string pattern, UpgradeHandler handler);

  // The most specific route for the path, or nullptr when none matches.
  const Route* match(std::string_view path) const;

 private:
  void add(Route route);
  std::vector<Route> routes_;
};

}  // namespace quorlane::http
