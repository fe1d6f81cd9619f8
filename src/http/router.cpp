#include "http/router.hpp"

namespace quorlane::http {

void Router::handle(std::string pattern, SyncHandler handler, std::size_t bodyLimit) {
  Route r;
  r.pattern = std::move(pattern);
  r.handler = [h = std::move(handler)](Request&& req, Respond respond) { respond(h(req)); };
  r.bodyLimit = bodyLimit;
  add(std::move(r));
}

void Router::handleAsync(std::string pattern, AsyncHandler handler, std::size_t bodyLimit) {
  Route r;
  r.pattern = std::move(pattern);
  r.handler = std::move(handler);
  r.bodyLimit = bodyLimit;
  add(std::move(r));
}

void Router::handleStream(std::string pattern, StreamHandler handler, std::uint64_t bodyLimit) {
  Route r;
  r.pattern = std::move(pattern);
  r.stream = std::move(handler);
  r.bodyLimit = bodyLimit;
  add(std::move(r));
}

void Router::handleUpgrade(std::string pattern, UpgradeHandler handler) {
  Route r;
  r.pattern = std::move(pattern);
  r.upgrade = std::move(handler);
  add(std::move(r));
}

bool Router::guard(std::string_view pattern, Guard g) {
  for (auto& r : routes_) {
    if (r.pattern == pattern) {
      r.guard = std::move(g);
      return true;
    }
  }
  return false;
}

void Router::add(Route route) {
  // A later registration of the same pattern replaces the earlier one.
  for (auto& r : routes_) {
    if (r.pattern == route.pattern) {
      r = std::move(route);
      return;
    }
  }
  routes_.push_back(std::move(route));
}

const Route* Router::match(std::string_view path) const {
  // A handful of routes: a linear scan is cheaper than any index here.
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    const std::string& p = r.pattern;
    bool matches = !p.empty() && p.back() == '/' ? path.substr(0, p.size()) == p : path == p;
    if (matches && (best == nullptr || p.size() > best->pattern.size())) best = &r;
  }
  return best;
}

}  // namespace quorlane::http
