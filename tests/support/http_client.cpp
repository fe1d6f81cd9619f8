/*
 * Provides a small blocking HTTP client for tests, with a new connection per call. httpRequest
 * sends one well-formed request and parses the reply into an HttpResult, while rawExchange sends
 * bytes as given and returns whatever comes back, for input a proper client would not produce.
 * Connection failures throw from both.
 */
#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <strings.h>

namespace quorlane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give "".
std::string HttpResult::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

HttpResult httpRequest(const std::string& host, unsigned short port, const std::string& method,
                       const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  asio::ip::tcp::resolver resolver(io);
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(resolver.resolve(host, std::to_string(port)));
  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
  if (req.method() == bhttp::verb::unknown) req.method_string(method);
  req.set(bhttp::field::host, host);
  // set() replaces, so a caller can override Host, and of a repeated name the last value is sent.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Derives Content-Length from the body, so it has to run after the body is set.
  req.prepare_payload();
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(1ull << 30);
  // A HEAD reply may announce a length but carries no body; without this the read would wait for
  // bytes that never come.
  parser.skip(method == "HEAD");
  bhttp::read(stream, buffer, parser);
  auto& res = parser.get();
  HttpResult out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = res.body();
  beast::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  return out;
}

std::string rawExchange(const std::string& host, unsigned short port, const std::string& bytes,
                        std::chrono::milliseconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  asio::ip::tcp::resolver resolver(io);
  stream.expires_after(timeout);
  stream.connect(resolver.resolve(host, std::to_string(port)));
  stream.expires_after(timeout);
  beast::error_code ec;
  // The error is dropped because a server may answer and close before reading everything, and that
  // answer is still wanted.
  asio::write(stream.socket(), asio::buffer(bytes), ec);
  std::string out;
  char buf[4096];
  bool done = false;
  // Each completed read starts the next under one shared deadline. End of stream, reset or timeout
  // stops the chain, run() then has no work left and returns, and the bytes gathered so far are
  // the result.
  std::function<void()> readMore = [&] {
    stream.async_read_some(asio::buffer(buf), [&](beast::error_code e, std::size_t n) {
      out.append(buf, n);
      if (e) {
        done = true;
        return;
      }
      readMore();
    });
  };
  readMore();
  io.run();
  (void)done;
  return out;
}

}  // namespace quorlane::testing
