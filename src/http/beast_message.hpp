#pragma once
// The conversions between Beast's messages and the plain request and
// response records the handlers see. Includes Beast: only the server and the
// request-head fuzz target include this.

#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/message.hpp"

namespace quorlane::http {

// The plain record of a parsed request (its body as read so far), with the
// peer's "address:port".
Request toRequest(const boost::beast::http::request<boost::beast::http::string_body>& req,
                  std::string remoteAddress);

// The Beast response for our record: its headers, a Content-Length (the
// body's, or the file's for a file answer), the body unless it is a HEAD
// answer or a file, keep-alive unless the answer asks to close, and a Date
// unless the answer has one.
boost::beast::http::response<boost::beast::http::string_body> toBeast(Response& resp, unsigned version,
                                                                      bool keepAlive);

}  // namespace quorlane::http
