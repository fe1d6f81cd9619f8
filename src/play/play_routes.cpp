#include "play/play_routes.hpp"

#include <algorithm>
#include <string>

#include "http/mime.hpp"
#include "play/assets.hpp"

namespace quorlane::play {

namespace {

constexpr std::string_view kPrefix = "/play/";

// The page loads only its own scripts and style sheet and talks only to its
// own server (the WebSocket on the same host counts as 'self'). It builds
// its DOM with createElement and textContent only, which Trusted Types
// allows, so no text from the server can ever become markup or script.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; require-trusted-types-for 'script'";

// The embedded path a request path names: the page for "/play" and
// "/play/", the file after the prefix otherwise. Paths are compared as
// sent: every file name is plain ASCII with nothing to decode.
std::string_view assetPath(std::string_view path) {
  if (path == "/play" || path == kPrefix) return "index.html";
  return path.substr(kPrefix.size());
}

}  // namespace

const Asset* findAsset(std::string_view path) {
  auto assets = embeddedAssets();
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

http::Response playAnswer(const http::Request& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    http::Response r = http::Response::text(405, "Method Not Allowed");
    r.set("Allow", "GET, HEAD");
    return r;
  }
  const Asset* asset = findAsset(assetPath(request.path));
  std::string_view type = asset ? http::typeByExtension(asset->path) : std::string_view();
  if (asset == nullptr || type.empty()) return http::Response::text(404, "Not Found");
  http::Response r = http::Response::text(200, std::string(asset->bytes), std::string(type));
  r.set("X-Content-Type-Options", "nosniff");
  r.set("Content-Security-Policy", kPolicy);
  r.set("X-Frame-Options", "DENY");
  r.set("Referrer-Policy", "no-referrer");
  // The files change only with the executable: a reload checks for them
  // again instead of running an old script against a new server.
  r.set("Cache-Control", "no-cache");
  return r;
}

void registerPlayRoutes(http::Router& router) {
  router.handle("/play", playAnswer);
  router.handle(std::string(kPrefix), playAnswer);
}

}  // namespace quorlane::play
