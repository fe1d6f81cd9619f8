#pragma once
// The WebSocket side of a client: the handshake, the reading loop that hands
// each frame to the hub, and the writing loop that drains the client's
// queue. Beast stays behind this header.

#include "handler/hub.hpp"
#include "http/router.hpp"

namespace quorlane::handler {

// The "/ws" route of `hub`: completes the handshake and starts the client's
// reading and writing loops. The hub must outlive the route.
http::UpgradeHandler webSocketRoute(Hub& hub);

}  // namespace quorlane::handler
