#pragma once
// One HTTP connection's life: requests read and answered in order, kept
// alive between them, until the peer leaves, a limit ends it, or a request
// hands it over to the WebSocket code. Includes Asio: only the server
// includes this.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/connection_limits.hpp"
#include "http/router.hpp"
#include "http/server_limits.hpp"

namespace quorlane::http {

// `slot` counts the connection for as long as it is open here, and goes
// along with an upgraded one. `router` must outlive the connection.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, ConnectionSlot slot,
                                             const Router& router, ServerLimits limits);

}  // namespace quorlane::http
