#include "app/rules_route.hpp"

#include <string>

#include "game/rules_sheet.hpp"

namespace quorlane::app {

void registerRulesRoute(http::Router& router) {
  router.handle("/play/rules.json", [](const http::Request& req) {
    if (req.method != "GET" && req.method != "HEAD") {
      auto refused = http::Response::text(405, "Method Not Allowed");
      refused.set("Allow", "GET, HEAD");
      return refused;
    }
    // The table is fixed for the life of the executable: written once.
    static const std::string kBody = util::encode(game::rulesSheet());
    auto res = http::Response::text(200, kBody, "application/json");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Cache-Control", "no-cache");
    return res;
  });
}

}  // namespace quorlane::app
