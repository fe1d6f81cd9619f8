#pragma once
// The stand-in, on the room's instance, for a client of another instance
// (cluster_bridge.hpp): the bridge's own, shared by its files.

#include <memory>
#include <string>
#include <vector>

#include "cluster/link.hpp"
#include "handler/client.hpp"
#include "handler/cluster_bridge.hpp"
#include "handler/cluster_envelope.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

// The stand-in, on the room's instance, for a client of another instance.
// Its queue's writer publishes what the room sends it to the home.
struct ClusterBridge::Proxy : std::enable_shared_from_this<ClusterBridge::Proxy> {
  std::shared_ptr<Client> client;
  std::string home;
  ClusterBridge* bridge = nullptr;
  cluster::Link* link = nullptr;
  std::string self;
  // The session fields last adopted, as the home sent them.
  std::string session;

  static void wake(const std::shared_ptr<void>& target) {
    auto p = std::static_pointer_cast<Proxy>(target);
    p->link->post([p](cluster::Link::Outbox& out) { p->flush(out); });
  }

  // On the outbox thread: everything queued goes out as one message, and
  // again until the queue is idle, so a push meanwhile wakes a new flush.
  void flush(cluster::Link::Outbox& out) {
    std::vector<util::OutMessage> batch;
    while (client->send->drain(batch)) {
      out.publish(home, encodeOut(self, client->id, batch));
      for (const auto& m : batch) client->send->written(m);
      batch.clear();
    }
    if (client->send->overflowed()) {
      // An overflowed queue takes nothing more: the player would hear no
      // more of the room, so the seat goes and the home tells the player.
      spdlog::info("Cluster: messages for {} on instance {} overflowed its queue", client->id, home);
      bridge->resetProxy(shared_from_this());
    }
  }
};

}  // namespace quorlane::handler
