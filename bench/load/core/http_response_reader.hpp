#pragma once
// Splits the bytes a server sends on one HTTP/1.1 connection into whole
// responses, so that an attack on the HTTP side can count what it was
// answered: two answers to one request mean the server ran a second request
// hidden in the first one's body.

#include <optional>
#include <string>

namespace quorlane::load {

struct HttpResponse {
  int status = 0;
  bool close = false;  // "Connection: close"
  std::string body;
};

// The first whole response at the front of `stream`, removed from it; nothing
// while it is incomplete. Bodies are delimited by Content-Length or the
// chunked coding; a response with neither (other than 1xx, 204 and 304)
// runs to the end of the connection, so it completes only with `atEnd`. A
// head that cannot be read completes as status 0 with the rest of `stream`.
std::optional<HttpResponse> takeResponse(std::string& stream, bool atEnd);

}  // namespace quorlane::load
