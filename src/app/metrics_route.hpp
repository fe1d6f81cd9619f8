#pragma once
// The metrics page, "/metrics", in the Prometheus text format. It holds no
// personal data and needs no login; an operator who wants it off the public
// address gives it an address of its own.

#include <functional>

#include "handler/hub.hpp"
#include "http/router.hpp"
#include "metrics/exposition.hpp"

namespace quorlane::app {

// Reads the rooms, matches and players of `hub` as they are now; the
// connection counts are left for the caller.
metrics::LiveFigures liveFigures(const handler::Hub& hub);

// Registers "/metrics" on `router`; `live` is read at every scrape, on the
// io thread that serves it.
void registerMetricsRoute(http::Router& router, std::function<metrics::LiveFigures()> live);

}  // namespace quorlane::app
