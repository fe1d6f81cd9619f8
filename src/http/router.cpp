/*
 * Turns every kind of registration into one Route record and looks records up by path. Each
 * registration method fills one of handler, stream or upgrade and passes the record to add, which
 * keeps patterns unique; match relies on that to find a single winner.
 */
#include "http/router.hpp"

#include "metrics/counters.hpp"

namespace quorlane::http {

namespace {

Route optioned(std::string pattern, RouteOptions options, std::uint64_t defaultBodyLimit) {
  Route r;
  r.pattern = std::move(pattern);
  r.guard = std::move(options.guard);
  r.bodyLimit = options.bodyLimit.value_or(defaultBodyLimit);
  return r;
}

}  // namespace

void Router::handle(std::string pattern, SyncHandler handler, RouteOptions options) {
  Route r = optioned(std::move(pattern), std::move(options), kDefaultBodyLimit);
  // Wrapped to fit the asynchronous shape: the handler runs to its end on the calling thread, and
  // respond is called before the wrapper returns.
  r.handler = [h = std::move(handler)](Request&& req, Respond respond) { respond(h(req)); };
  add(std::move(r));
}

void Router::handleAsync(std::string pattern, AsyncHandler handler, RouteOptions options) {
  Route r = optioned(std::move(pattern), std::move(options), kDefaultBodyLimit);
  r.handler = std::move(handler);
  add(std::move(r));
}

void Router::handleStream(std::string pattern, StreamHandler handler, RouteOptions options) {
  Route r = optioned(std::move(pattern), std::move(options), kNoBodyLimit);
  r.stream = std::move(handler);
  add(std::move(r));
}

void Router::handleUpgrade(std::string pattern, UpgradeHandler handler) {
  Route r;
  r.pattern = std::move(pattern);
  r.upgrade = std::move(handler);
  add(std::move(r));
}

void Router::add(Route route) {
  route.metricsSlot = metrics::routeSlot(route.pattern);
  // A later registration of the same pattern replaces the earlier one.
  for (auto& r : routes_) {
    if (r.pattern == route.pattern) {
      r = std::move(route);
      return;
    }
  }
  routes_.push_back(std::move(route));
}

// The pointer refers into routes_, so a later registration can overwrite its route or leave it
// dangling.
const Route* Router::match(std::string_view path) const {
  // A handful of routes: a linear scan is cheaper than any index here.
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    const std::string& p = r.pattern;
    // "/files/" takes "/files/a" but not "/files"; an exact "/files/a" would win for that path,
    // being longer.
    bool matches = !p.empty() && p.back() == '/' ? path.substr(0, p.size()) == p : path == p;
    if (matches && (best == nullptr || p.size() > best->pattern.size())) best = &r;
  }
  return best;
}

}  // namespace quorlane::http
