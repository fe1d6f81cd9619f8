#pragma once
// The hand-over of a connection from the HTTP server to the WebSocket code.
// Includes Beast: only the server and the WebSocket session include this.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/connection_limits.hpp"

namespace quorlane::http {

struct UpgradeRequest {
  boost::beast::tcp_stream stream;
  boost::beast::http::request<boost::beast::http::string_body> request;
  // Bytes the HTTP reader already took from the socket beyond the request.
  boost::beast::flat_buffer buffer;
  // Counts the connection against the caps; whoever takes the stream keeps
  // it for as long as the connection stays open.
  ConnectionSlot slot;
};

}  // namespace quorlane::http
