#include "handler/cluster_bridge_testing.hpp"

#include <boost/asio/post.hpp>

#include <mutex>
#include <shared_mutex>

namespace quorlane::handler {

void ClusterBridgeTesting::forgetBinding(ClusterBridge& b, const std::string& clientID) {
  std::unique_lock lock(b.mu_);
  b.bindings_.erase(clientID);
}

void ClusterBridgeTesting::dropStandIn(ClusterBridge& b, const std::string& clientID) {
  std::shared_ptr<ClusterBridge::Proxy> p;
  {
    std::unique_lock lock(b.mu_);
    auto it = b.proxies_.find(clientID);
    if (it == b.proxies_.end()) return;
    p = std::move(it->second);
    b.proxies_.erase(it);
  }
  // On an event loop, as the rooms are touched anywhere but the link's
  // threads.
  boost::asio::post(b.hub_.io, [&b, p] { b.releaseStandIn(p); });
}

void ClusterBridgeTesting::fence(ClusterBridge& b) { b.onFenced(); }

void ClusterBridgeTesting::gap(ClusterBridge& b, const std::string& instance) { b.onGap(instance); }

cluster::Link& ClusterBridgeTesting::link(ClusterBridge& b) { return *b.link_; }

}  // namespace quorlane::handler
