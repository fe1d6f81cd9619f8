#pragma once
// What a request that changes state must look like: the admin page sends
// each one from its own origin, with one method and one content type. A
// browser names the origin of every such request it sends (Origin,
// Sec-Fetch-Site) and a page script cannot forge either, so a request a
// foreign page makes a browser send is told apart from the page's own; a
// script or curl names neither and is served as it always was.

#include <optional>

#include "http/message.hpp"

namespace quorlane::admin {

struct ChangeRules {
  // The one method the page uses; nullptr leaves the method to the handler.
  const char* method = "POST";
  // The media type of the body, parameters aside; nullptr when the body is
  // not read as any (or the handler checks it itself).
  const char* mediaType = nullptr;
};

// Whether a browser sent the request from the server's own origin, or no
// browser sent it at all. Sec-Fetch-Site, where present, decides; without
// it an Origin must name the Host the request went to (http, or https for
// a TLS proxy in front that keeps the Host).
bool fromOwnOriginOrNoBrowser(const http::Request& head);

// Whether the Content-Type names `mediaType`, case-insensitively and
// whatever its parameters.
bool hasMediaType(const http::Request& head, std::string_view mediaType);

// Refusals as JSON {"error":...}: 403 for a request from a foreign origin;
// 405 (with Allow) for another method, 415 for another body type. Nothing
// when the request keeps to the rule.
std::optional<http::Response> refuseForeignOrigin(const http::Request& head);
std::optional<http::Response> refuseMethodOrType(const http::Request& head, const ChangeRules& rules);

}  // namespace quorlane::admin
