#include "app/metrics_route.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>

#include "app/version.hpp"
#include "handler/cluster_bridge.hpp"
#include "metrics/prometheus_text.hpp"
#include "room/room.hpp"

namespace quorlane::app {

metrics::LiveFigures liveFigures(const handler::Hub& hub) {
  metrics::LiveFigures f;
  f.playersOnline = hub.onlineCount();
  f.matchesRunning = hub.matchCount();
  if (const auto* cluster = hub.cluster()) {
    auto counts = cluster->linkCounts();
    f.cluster = metrics::LiveFigures::Cluster{
        .forged = counts.forged, .stale = counts.stale, .duplicate = counts.duplicate, .gaps = counts.gaps};
  }
  for (const auto& room : hub.roomMgr->allRooms()) {
    bool playing = false;
    {
      std::shared_lock lock(room->mu);
      playing = room->state == room::RoomState::Playing;
    }
    const bool test = room::isTestRoom(room->id);
    auto& n = test ? (playing ? f.testRoomsPlaying : f.testRoomsWaiting)
                   : (playing ? f.roomsPlaying : f.roomsWaiting);
    ++n;
  }
  return f;
}

void registerMetricsRoute(http::Router& router, std::function<metrics::LiveFigures()> live) {
  router.handle("/metrics", [live = std::move(live)](const http::Request& req) {
    if (req.method != "GET" && req.method != "HEAD") {
      auto refused = http::Response::text(405, "405 Method Not Allowed\n");
      refused.headers.push_back({"Allow", "GET, HEAD"});
      return refused;
    }
    auto res = http::Response::text(200, metrics::renderMetrics(live(), kVersion),
                                    std::string(metrics::kTextContentType));
    res.headers.push_back({"Cache-Control", "no-store"});
    return res;
  });
}

}  // namespace quorlane::app
