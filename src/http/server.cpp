#include "http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/buffer_body.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <variant>

#include "http/beast_message.hpp"
#include "http/upgrade.hpp"
#include "util/log.hpp"

namespace quorlane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

// The peer's "address:port", or empty when the socket no longer knows it.
std::string remoteAddressOf(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  return ec ? std::string() : ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Waits for a handler's answer without blocking the thread. `start` is
// given the function through which the answer arrives, from any thread. It
// runs only when the result is awaited, so it travels with the operation.
asio::awaitable<Response> awaitAnswer(std::function<void(Respond)> start) {
  auto token = asio::use_awaitable;
  return asio::async_initiate<decltype(token), void(Response)>(
      [start = std::move(start)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto done = std::make_shared<std::atomic<bool>>(false);
        start([shared, done](Response r) {
          if (done->exchange(true)) return;  // a second answer is ignored
          // Posted, never run inline: a handler that answers at once would
          // otherwise resume the coroutine inside its own initiation.
          auto ex = asio::get_associated_executor(*shared);
          asio::post(ex, [shared, r = std::move(r)]() mutable { (*shared)(std::move(r)); });
        });
      },
      token);
}

bool expectsContinue(const bhttp::request<bhttp::string_body>& req) {
  return beast::iequals(req[bhttp::field::expect], "100-continue");
}

// What a request came to after its body was dealt with.
struct Outcome {
  Response response;
  // The answer goes out with part of the body never read: the connection
  // cannot carry another request after it.
  bool bodyLeft = false;
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(asio::io_context& io, const Router& router) : io(io), router(router), acceptor(io) {}

  asio::io_context& io;
  const Router& router;
  tcp::acceptor acceptor;

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(asio::make_strand(io));
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of file descriptors and similar: keep serving the others.
        spdlog::warn("Accept: {}", ec.message());
        asio::steady_timer t(io, std::chrono::milliseconds(50));
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto ex = socket.get_executor();
      asio::co_spawn(ex, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    auto self = shared_from_this();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // The limit depends on the route, known only once the head is in; it
      // is applied right after (see bodyTooLarge).
      parser.body_limit(boost::none);
      beast::error_code ec;
      co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
        break;
      }
      if (ec) {
        co_await writeError(stream, 400, "400 Bad Request");
        break;
      }
      std::string path(parser.get().target().substr(0, parser.get().target().find('?')));
      const Route* route = router.match(path);
      if (route != nullptr && route->upgrade) {
        auto up = std::unique_ptr<UpgradeRequest>(
            new UpgradeRequest{std::move(stream), parser.release(), std::move(buffer)});
        route->upgrade(std::move(up));
        co_return;
      }
      bool keepAlive = parser.get().keep_alive();
      unsigned version = parser.get().version();
      bool head = parser.get().method() == bhttp::verb::head;

      std::optional<Outcome> outcome;
      if (route != nullptr && route->guard) {
        // Refused on the head alone: a refused upload is never read.
        if (auto refusal = route->guard(toRequest(parser.get(), remoteAddressOf(stream.socket())))) {
          outcome = Outcome{std::move(*refusal), !parser.is_done()};
        }
      }
      // Each co_await below stands alone in its statement: GCC 12 mishandles
      // temporaries that live across a co_await inside a larger expression.
      std::uint64_t bodyLimit = route != nullptr ? route->bodyLimit : Router::kDefaultBodyLimit;
      if (!outcome && bodyTooLarge(parser, bodyLimit)) {
        co_await writeError(stream, 413, "413 Request Entity Too Large");
        break;
      }
      parser.body_limit(bodyLimit);  // enforced as a chunked body arrives
      if (!outcome && route != nullptr && route->stream) {
        Outcome streamed = co_await streamBody(stream, buffer, parser, *route);
        outcome = std::move(streamed);
      } else if (!outcome) {
        if (!parser.is_done()) {
          if (expectsContinue(parser.get()) && !co_await writeContinue(stream, version)) break;
          co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
          if (ec == bhttp::error::body_limit) {
            co_await writeError(stream, 413, "413 Request Entity Too Large");
            break;
          }
          if (ec) {
            if (ec != bhttp::error::end_of_stream && ec != asio::error::eof) {
              co_await writeError(stream, 400, "400 Bad Request");
            }
            break;
          }
        }
        Request request = toRequest(parser.get(), remoteAddressOf(stream.socket()));
        if (route == nullptr) {
          outcome = Outcome{Response::text(404, "404 page not found\n")};
        } else {
          std::function<void(Respond)> start = [&](Respond respond) {
            route->handler(std::move(request), std::move(respond));
          };
          Response answer = co_await awaitAnswer(std::move(start));
          outcome = Outcome{std::move(answer)};
        }
      }
      Response& resp = outcome->response;
      if (head) resp.headOnly = true;
      if (outcome->bodyLeft) resp.close = true;
      bool ok = co_await writeResponse(stream, resp, version, keepAlive);
      if (ok && outcome->bodyLeft) {
        co_await drainInput(stream);
        break;
      }
      if (!ok || !keepAlive || resp.close) break;
    }
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.close();
  }

  // Hands the body of a streaming route to its reader piece by piece, as
  // the pieces come off the socket; the reader then gives the answer.
  static asio::awaitable<Outcome> streamBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             bhttp::request_parser<bhttp::string_body>& headParser,
                                             const Route& route) {
    unsigned version = headParser.get().version();
    auto first = route.stream(toRequest(headParser.get(), remoteAddressOf(stream.socket())));
    if (auto* answer = std::get_if<Response>(&first)) {
      co_return Outcome{std::move(*answer), !headParser.is_done()};
    }
    // Lives until the answer has been given.
    std::unique_ptr<BodyReader> reader = std::move(std::get<std::unique_ptr<BodyReader>>(first));
    util::MaybeError failure;
    bool done = headParser.is_done();
    if (!done && expectsContinue(headParser.get()) && !co_await writeContinue(stream, version)) {
      failure = util::makeError("the connection closed before the body was sent");
    }
    if (!done && !failure) {
      bhttp::request_parser<bhttp::buffer_body> parser(std::move(headParser));
      parser.body_limit(route.bodyLimit);  // the conversion does not carry it over
      std::vector<char> chunk(kFileChunk);
      while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        beast::error_code ec;
        co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == bhttp::error::need_buffer) ec = {};
        std::size_t got = chunk.size() - parser.get().body().size;
        if (got > 0) {
          if (auto e = reader->onData(std::string_view(chunk.data(), got))) {
            failure = std::move(e);
            break;
          }
        }
        if (ec) {
          failure = util::makeError("reading the request body: " + ec.message());
          break;
        }
      }
      done = parser.is_done();
    }
    std::function<void(Respond)> start = [&](Respond respond) {
      reader->onEnd(std::move(failure), std::move(respond));
    };
    Response answer = co_await awaitAnswer(std::move(start));
    co_return Outcome{std::move(answer), !done};
  }

  // A declared length over the limit is refused from the head alone.
  static bool bodyTooLarge(const bhttp::request_parser<bhttp::string_body>& parser, std::uint64_t limit) {
    auto length = parser.content_length();
    return length && *length > limit;
  }

  static asio::awaitable<bool> writeContinue(beast::tcp_stream& stream, unsigned version) {
    bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, version};
    beast::error_code ec;
    co_await bhttp::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // Answers and closes. The peer may still be sending: closing with unread
  // data makes the kernel reset the connection, and the peer would lose the
  // answer, so the rest of its input is read and dropped for a moment first.
  static asio::awaitable<void> writeError(beast::tcp_stream& stream, int status, std::string body) {
    Response r = Response::text(status, std::move(body));
    r.close = true;
    if (!co_await writeResponse(stream, r, 11, false)) co_return;
    co_await drainInput(stream);
  }

  // Stops sending and reads what the peer still sends, for a moment, so that
  // the close that follows does not destroy an answer already on its way.
  static asio::awaitable<void> drainInput(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::milliseconds(500));
    std::array<char, 4096> sink{};
    std::size_t drained = 0;
    while (!ec && drained < (1u << 20)) {
      drained += co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  static asio::awaitable<bool> writeResponse(beast::tcp_stream& stream, Response& resp, unsigned version,
                                             bool keepAlive) {
    beast::error_code ec;
    std::unique_ptr<std::FILE, FileCloser> file;
    if (!resp.filePath.empty() && !resp.headOnly) {
      file.reset(std::fopen(resp.filePath.c_str(), "rb"));
      if (!file || std::fseek(file.get(), static_cast<long>(resp.fileOffset), SEEK_SET) != 0) {
        Response err = Response::text(500, "500 Internal Server Error");
        err.close = true;
        auto out = toBeast(err, version, false);
        co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
        co_return false;
      }
    }
    auto out = toBeast(resp, version, keepAlive);
    if (resp.filePath.empty()) {
      bhttp::response_serializer<bhttp::string_body> sr(out);
      if (resp.headOnly) {
        co_await bhttp::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
      } else {
        co_await bhttp::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
      }
      co_return !ec;
    }
    bhttp::response_serializer<bhttp::string_body> sr(out);
    co_await bhttp::async_write_header(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || resp.headOnly) co_return !ec;
    // Files go out in chunks so that a large package never sits in memory.
    std::vector<char> chunk(kFileChunk);
    std::uint64_t left = resp.fileLength;
    while (left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      std::size_t got = std::fread(chunk.data(), 1, want, file.get());
      if (got == 0) co_return false;  // the file shrank under us: the length is now a lie
      co_await asio::async_write(stream, asio::buffer(chunk.data(), got),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
      left -= got;
    }
    co_return true;
  }
};

Server::Server(asio::io_context& io, const Router& router) : impl_(std::make_shared<Impl>(io, router)) {}

Server::~Server() { stop(); }

util::MaybeError Server::listen(const std::string& address) {
  auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
  std::string portText = colon == std::string::npos ? address : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  try {
    port = std::stoul(portText);
  } catch (...) {
    return util::makeError("listen tcp " + address + ": address " + address + ": missing port in address");
  }
  if (port > 65535) return util::makeError("listen tcp " + address + ": address " + portText + ": invalid port");

  beast::error_code ec;
  auto fail = [&](const char* op) {
    std::string msg = ec.message();
    if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
    return util::makeError("listen tcp " + address + ": " + op + ": " + msg);
  };
  tcp::endpoint ep;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return fail("lookup");
    ep = tcp::endpoint(addr, static_cast<unsigned short>(port));
  }
  auto& acc = impl_->acceptor;
  acc.open(ep.protocol(), ec);
  if (ec && host.empty()) {
    // No IPv6 on this machine: all interfaces then means all IPv4 ones.
    ep = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    acc.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket");
  if (ep.protocol() == tcp::v6()) acc.set_option(asio::ip::v6_only(false), ec);
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  acc.bind(ep, ec);
  if (ec) {
    auto err = fail("bind");
    acc.close(ec);
    return err;
  }
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  return std::nullopt;
}

unsigned short Server::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::stop() {
  // The accept loop owns the acceptor on the io threads: close it there.
  asio::post(impl_->io, [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
}

}  // namespace quorlane::http
