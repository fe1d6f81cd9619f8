#pragma once
// The two request fields a server of fixed files answers by: which content
// codings the client takes (Accept-Encoding), and whether the copy it
// already holds is still the current one (If-None-Match).

#include <string_view>

namespace quorlane::http {

// How much the client wants `coding` ("gzip", "identity") by the value of
// its Accept-Encoding field, in thousandths: 1000 for q=1, 0 for not at
// all. A coding the list names gets its own weight, one it does not name
// the weight of "*"; without either, "identity" is still wanted (1000) and
// any other coding is not (0). Coding names compare ignoring case, and
// "x-gzip" is "gzip". An element whose weight is not a valid qvalue is left
// out, as if it had not been sent.
int codingWeight(std::string_view acceptEncoding, std::string_view coding);

// Whether If-None-Match's value names `etag` (a quoted tag as we send it):
// "*", or a list of which one element compares equal by the weak rule, the
// one If-None-Match asks for: W/"x" and "x" both name "x". A value that is
// not a valid list of tags names nothing.
bool noneMatchNames(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace quorlane::http
