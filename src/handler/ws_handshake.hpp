#pragma once
// The opening handshake of a WebSocket client as the HTTP server handed it
// over: whether the request is one, the refusal when it is not, and the
// response that switches the connection over when it is. Includes Beast:
// only the WebSocket session includes this.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/upgrade.hpp"

namespace quorlane::handler {

// Why the request is not a valid handshake; empty when it is one.
std::string handshakeProblem(const http::UpgradeRequest& up);

// Answers 400 with the problem in mind and closes the stream.
boost::asio::awaitable<void> refuseHandshake(http::UpgradeRequest& up, const std::string& problem);

// The "101 Switching Protocols" response to a valid handshake.
std::string handshakeResponse(const http::UpgradeRequest& up);

}  // namespace quorlane::handler
