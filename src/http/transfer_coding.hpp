#pragma once
// Whether a request's Transfer-Encoding leaves its body's end knowable.
// Only "chunked" is implemented, and it must be the last coding: a body
// whose last coding is something else has no end a server can find, and a
// server that guessed ("no body", say) would read the rest of it as the
// next request — a request smuggled past whatever stands in front.

#include <string_view>
#include <vector>

namespace quorlane::http {

// 0 when the request can be read: no Transfer-Encoding at all, or exactly
// "chunked". Otherwise the status to answer before closing the connection:
// 400 when the codings do not end in a single "chunked" (the body's length
// cannot be known), 501 for a coding other than "chunked" before it (a
// body we could frame but not decode). `fieldValues` are the values of all
// the request's Transfer-Encoding fields, in order.
int transferCodingRefusal(const std::vector<std::string_view>& fieldValues);

}  // namespace quorlane::http
