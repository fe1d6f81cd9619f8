#include "admin/request_rules.hpp"

#include <string>

#include "admin/admin.hpp"
#include "http/header_syntax.hpp"
#include "http/mime.hpp"

namespace quorlane::admin {
namespace {

http::Response refusal(int status, const char* error) {
  http::Response r = jsonAnswer({{"error", error}});
  r.status = status;
  return r;
}

}  // namespace

bool fromOwnOriginOrNoBrowser(const http::Request& head) {
  // Browsers that send Sec-Fetch-Site know best: a page of another origin
  // (another port included) or a navigation typed into the address bar
  // never gets "same-origin".
  if (head.hasHeader("Sec-Fetch-Site")) {
    return http::equalsIgnoreCase(http::trimSpace(head.header("Sec-Fetch-Site")), "same-origin");
  }
  if (!head.hasHeader("Origin")) return true;
  std::string origin(http::trimSpace(head.header("Origin")));
  std::string host(http::trimSpace(head.header("Host")));
  // No Host to compare with: the origin cannot be shown to be ours.
  if (host.empty()) return false;
  return http::equalsIgnoreCase(origin, "http://" + host) ||
         http::equalsIgnoreCase(origin, "https://" + host);
}

bool hasMediaType(const http::Request& head, std::string_view mediaType) {
  auto type = http::parseMediaType(head.header("Content-Type"));
  return type && type->type == mediaType;
}

std::optional<http::Response> refuseForeignOrigin(const http::Request& head) {
  if (fromOwnOriginOrNoBrowser(head)) return std::nullopt;
  return refusal(403, "cross-origin request refused");
}

std::optional<http::Response> refuseMethodOrType(const http::Request& head, const ChangeRules& rules) {
  if (rules.method != nullptr && head.method != rules.method) {
    http::Response r = refusal(405, "method not allowed");
    r.set("Allow", rules.method);
    return r;
  }
  // Only a type a page cannot send to another origin without the browser
  // asking that origin first; text/plain and forms can be.
  if (rules.mediaType != nullptr && !hasMediaType(head, rules.mediaType)) {
    return refusal(415, "unsupported content type");
  }
  return std::nullopt;
}

}  // namespace quorlane::admin
