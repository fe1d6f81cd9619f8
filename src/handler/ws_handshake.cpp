#include "handler/ws_handshake.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

#include "http/header_syntax.hpp"
#include "http/http_date.hpp"
#include "ws/handshake.hpp"

namespace quorlane::handler {

namespace bhttp = boost::beast::http;

std::string handshakeProblem(const http::UpgradeRequest& up) {
  const auto& req = up.request;
  if (!http::listHasToken(req[bhttp::field::connection], "upgrade")) {
    return "websocket: the client is not using the websocket protocol: 'upgrade' token not found in "
           "'Connection' header";
  }
  if (!http::listHasToken(req[bhttp::field::upgrade], "websocket")) {
    return "websocket: the client is not using the websocket protocol: 'websocket' token not found in "
           "'Upgrade' header";
  }
  if (req.method() != bhttp::verb::get) {
    return "websocket: the client is not using the websocket protocol: request method is not GET";
  }
  // The handshake is an HTTP/1.1 exchange; an HTTP/1.1 request without a
  // Host never gets this far (the HTTP layer refuses it).
  if (req.version() < 11) {
    return "websocket: the client is not using the websocket protocol: the request is not HTTP/1.1";
  }
  if (!http::listHasToken(req[bhttp::field::sec_websocket_version], "13")) {
    return "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header";
  }
  if (req.count(bhttp::field::sec_websocket_key) > 1) {
    return "websocket: not a websocket handshake: more than one 'Sec-WebSocket-Key' header";
  }
  if (!ws::isValidClientKey(req[bhttp::field::sec_websocket_key])) {
    return "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded "
           "value of 16-byte in length";
  }
  return {};
}

boost::asio::awaitable<void> refuseHandshake(http::UpgradeRequest& up, const std::string& problem) {
  bhttp::response<bhttp::string_body> res{bhttp::status::bad_request, up.request.version()};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::date, http::httpDateNow());
  res.set("X-Content-Type-Options", "nosniff");
  if (problem.find("unsupported version") != std::string::npos) {
    res.set(bhttp::field::sec_websocket_version, "13");
  }
  res.body() = "Bad Request\n";
  res.keep_alive(false);
  res.prepare_payload();
  boost::beast::error_code ec;
  co_await bhttp::async_write(up.stream, res, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  up.stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  up.stream.close();
}

std::string handshakeResponse(const http::UpgradeRequest& up) {
  return ws::switchingProtocolsResponse(up.request[bhttp::field::sec_websocket_key]);
}

}  // namespace quorlane::handler
