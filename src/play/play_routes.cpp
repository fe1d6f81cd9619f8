#include "play/play_routes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "http/content_negotiation.hpp"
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

// Every value of the request's fields of that name, as one list: a list
// field may be split over several lines.
std::string fieldList(const http::Request& request, std::string_view name) {
  std::string list;
  for (const http::Header& h : request.headers) {
    if (!http::equalsIgnoreCase(h.name, name)) continue;
    if (!list.empty()) list += ", ";
    list += h.value;
  }
  return list;
}

struct Form {
  std::string_view bytes;
  std::string_view etag;
  std::string_view coding;  // empty for the file as it is
};

// The form of `asset` the request wants most; of forms wanted alike the
// smallest (a compressed form is always smaller than the file, which is
// why it was kept). None when the request refuses every form there is. No
// Accept-Encoding at all means the plain file: the client may not know
// what to do with another.
std::optional<Form> chooseForm(const http::Request& request, const Asset& asset) {
  const Form plain{asset.bytes, asset.etag, {}};
  if (!request.hasHeader("Accept-Encoding")) return plain;
  const std::string accepted = fieldList(request, "Accept-Encoding");
  const std::pair<Form, int> candidates[] = {
      {plain, http::codingWeight(accepted, "identity")},
      {{asset.gzip.bytes, asset.gzip.etag, "gzip"}, http::codingWeight(accepted, "gzip")},
      {{asset.brotli.bytes, asset.brotli.etag, "br"}, http::codingWeight(accepted, "br")},
  };
  std::optional<Form> best;
  int bestWeight = 0;
  for (const auto& [form, weight] : candidates) {
    if (weight == 0 || (!form.coding.empty() && form.bytes.empty())) continue;
    if (!best || weight > bestWeight || (weight == bestWeight && form.bytes.size() < best->bytes.size())) {
      best = form;
      bestWeight = weight;
    }
  }
  return best;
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
  std::optional<Form> form = chooseForm(request, *asset);
  http::Response r;
  if (!form) {
    r = http::Response::text(406, "Not Acceptable");
  } else if (http::noneMatchNames(fieldList(request, "If-None-Match"), form->etag)) {
    // What the browser holds is current: no body, but the fields a 200
    // would have had that describe the copy, for its cache to refresh.
    r.status = 304;
  } else {
    r = http::Response::text(200, std::string(form->bytes), std::string(type));
    if (!form->coding.empty()) r.set("Content-Encoding", std::string(form->coding));
  }
  if (form) r.set("ETag", std::string(form->etag));
  // The answer depends on the codings asked for; a shared cache must not
  // hand the gzip form to a client that never said it takes it.
  r.set("Vary", "Accept-Encoding");
  // The files change only with the executable: a reload checks for them
  // again instead of running an old script against a new server, and the
  // entity tag makes that check an empty 304 while nothing changed.
  r.set("Cache-Control", "no-cache");
  r.set("X-Content-Type-Options", "nosniff");
  r.set("Content-Security-Policy", kPolicy);
  r.set("X-Frame-Options", "DENY");
  r.set("Referrer-Policy", "no-referrer");
  return r;
}

void registerPlayRoutes(http::Router& router) {
  router.handle("/play", playAnswer);
  router.handle(std::string(kPrefix), playAnswer);
}

}  // namespace quorlane::play
