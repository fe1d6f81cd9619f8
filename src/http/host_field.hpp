#pragma once
// The Host field of a request: which host the client asks for, and whether
// the request says so in a way that cannot be read two ways. Requests that
// fail here are refused before any route sees them: a front proxy and this
// server could otherwise disagree on which site a request is for.

#include <cstddef>
#include <string_view>

namespace quorlane::http {

// A host with an optional port ("example.com", "127.0.0.1:8080",
// "[::1]:8080"); the empty value, which a client sends when the target has
// no authority, is one too. User information, spaces and other bytes an
// authority cannot hold are not.
bool isValidHostValue(std::string_view value);

// Whether a request of this HTTP version (10 for 1.0, 11 for 1.1) with
// `count` Host fields, the first of them `first`, may be served: never with
// more than one or an invalid one, and from HTTP/1.1 on never without one.
bool hostFieldsAcceptable(std::size_t count, std::string_view first, unsigned version);

}  // namespace quorlane::http
