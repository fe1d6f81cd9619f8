#pragma once
// The routes of the browser client: "/play" (and "/play/") answer with its
// page, "/play/<file>" with one of its scripts or style sheets.

#include "http/message.hpp"
#include "http/router.hpp"

namespace quorlane::play {

// The answer to one request under /play: the file with its type and
// security headers, 404 for a path that names no file, 405 for a method
// other than GET or HEAD.
http::Response playAnswer(const http::Request& request);

void registerPlayRoutes(http::Router& router);

}  // namespace quorlane::play
