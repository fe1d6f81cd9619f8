#include "http/connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/buffer_body.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "http/beast_message.hpp"
#include "http/host_field.hpp"
#include "http/request_target.hpp"
#include "http/response_writer.hpp"
#include "http/transfer_coding.hpp"
#include "http/upgrade.hpp"
#include "metrics/counters.hpp"

// GCC 12 at -O1 takes the end of a coroutine here that awaits a nested one
// for a delete that does not match its allocation: Asio's frames are made
// and freed by the same operator pair (its recycling allocator), and no
// other build or sanitizer sees a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quorlane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyChunk = 64 * 1024;
// What an idle kept-alive connection reads when its next request starts.
constexpr std::size_t kFirstRead = 512;

using HeadParser = bhttp::request_parser<bhttp::string_body>;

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

// An HTTP/1.0 client knows no interim answers: it would take one for the
// answer itself.
bool expectsContinue(const bhttp::request<bhttp::string_body>& req) {
  return req.version() >= 11 && beast::iequals(req[bhttp::field::expect], "100-continue");
}

// A head over the limit: 414 when the request line alone does not fit
// (its target is what makes it long), 431 when the header fields do not.
// The parser fills in the target as soon as it has read the whole line.
int headTooLargeStatus(const HeadParser& parser) { return parser.get().target().empty() ? 414 : 431; }

bool hostAcceptable(const HeadParser& parser) {
  const auto& head = parser.get();
  return hostFieldsAcceptable(head.count(bhttp::field::host), head[bhttp::field::host], head.version());
}

// A declared length over the limit is refused from the head alone.
bool bodyTooLarge(const HeadParser& parser, std::uint64_t limit) {
  auto length = parser.content_length();
  return length && *length > limit;
}

// The status to refuse the request's framing with, or 0 (see
// transfer_coding.hpp). The parser's own reading must agree with ours: it
// is what decides where the body ends.
int framingRefusal(const HeadParser& parser) {
  std::vector<std::string_view> codings;
  auto [from, to] = parser.get().equal_range(bhttp::field::transfer_encoding);
  for (auto it = from; it != to; ++it) codings.push_back(it->value());
  int refusal = transferCodingRefusal(codings);
  if (refusal == 0 && !codings.empty() && !parser.chunked()) refusal = 400;
  return refusal;
}

// What a request came to after its body was dealt with.
struct Outcome {
  Response response;
  // The answer goes out with part of the body never read: the connection
  // cannot carry another request after it.
  bool bodyLeft = false;
};

// What the head alone decides: a status to refuse the request with (and
// close), or where it goes.
struct HeadVerdict {
  int refusal = 0;
  std::string_view text;
  // Null for "OPTIONS *" and for a path no route has.
  const Route* route = nullptr;
  bool asterisk = false;
};

// How the answer is framed, as the request's head asked.
struct AnswerFraming {
  unsigned version = 11;
  bool keepAlive = false;
  bool headOnly = false;
};

class Connection final : public Evictable, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ConnectionSlot slot, const Router& router, const ServerLimits& limits)
      : stream_(std::move(socket)), slot_(std::move(slot)), router_(router), limits_(limits) {}
  ~Connection() { slot_.stopWaiting(*this); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  asio::awaitable<void> run();

  // A connection still waiting for the same request head when this runs
  // has sent nothing anybody waits for: its socket is closed under the
  // read, as by the header time-out, and it ends unanswered.
  void evict(std::uint32_t serial) override {
    asio::post(stream_.get_executor(), [weak = weak_from_this(), serial] {
      auto self = weak.lock();
      if (!self || !self->waitingHead_ || self->waitSerial() != serial) return;
      metrics::add(metrics::Event::EvictedAwaitingHead);
      self->evicted_ = true;
      self->stream_.close();
    });
  }

 private:
  // From the end of the previous answer (or the accept) until the head of
  // the next request is in, the connection may be closed to make room.
  void waitForHead() {
    waitingHead_ = true;
    slot_.startWaiting(*this, Waiting::RequestHead);
  }
  void headIn() {
    waitingHead_ = false;
    slot_.stopWaiting(*this);
  }

  // The phases of one request, in order. Each that ends the connection
  // says so (nullopt, false), having written whatever answer it had.
  asio::awaitable<std::optional<beast::error_code>> readHead(HeadParser& parser, bool first);
  // A refusal on the head alone, or where the request goes; no I/O.
  HeadVerdict judgeHead(const HeadParser& parser, beast::error_code ec);
  // Gives the connection to the route's WebSocket code; false when the
  // connection caps leave no room for another player.
  bool handOver(HeadParser& parser, const Route& route);
  asio::awaitable<std::optional<Outcome>> answer(HeadParser& parser, const HeadVerdict& to);
  // True when the connection carries another request after this one.
  asio::awaitable<bool> writeAnswer(Outcome& outcome, const AnswerFraming& framing);

  asio::awaitable<beast::error_code> readBody(HeadParser& parser);
  asio::awaitable<Outcome> streamBody(HeadParser& headParser, const Route& route);
  asio::awaitable<void> writeError(int status, std::string body) {
    metrics::countHttpRequest(routeSlot_, status);
    return http::writeError(stream_, status, std::move(body), limits_.transferTimeout);
  }
  asio::awaitable<bool> writeContinue(unsigned version) {
    return http::writeContinue(stream_, version, limits_.transferTimeout);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  ConnectionSlot slot_;
  const Router& router_;
  const ServerLimits limits_;
  // The metrics slot of the current request's route.
  std::size_t routeSlot_ = metrics::kNoRoute;
  bool waitingHead_ = false;
  bool evicted_ = false;
};

asio::awaitable<void> Connection::run() {
  for (bool first = true;; first = false) {
    routeSlot_ = metrics::kNoRoute;
    HeadParser parser;
    std::optional<beast::error_code> read = co_await readHead(parser, first);
    if (!read) break;
    HeadVerdict verdict = judgeHead(parser, *read);
    if (verdict.refusal != 0) {
      co_await writeError(verdict.refusal, std::string(verdict.text));
      break;
    }
    if (verdict.route != nullptr && verdict.route->upgrade) {
      if (handOver(parser, *verdict.route)) co_return;
      // Players hold all the connections they may: the rest stay free for
      // the admin page and the updates.
      co_await writeError(503, "503 Service Unavailable");
      break;
    }
    // Taken now: a streamed body takes the parser over.
    const AnswerFraming framing{parser.get().version(), parser.get().keep_alive(),
                                parser.get().method() == bhttp::verb::head};
    std::optional<Outcome> outcome = co_await answer(parser, verdict);
    if (!outcome) break;
    bool again = co_await writeAnswer(*outcome, framing);
    if (!again) break;
  }
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.close();
}

// From the end of the previous answer (or the accept) the connection waits
// for the next request: the idle time-out runs until its first bytes come,
// the header time-out from then until the whole head is in.
asio::awaitable<std::optional<beast::error_code>> Connection::readHead(HeadParser& parser, bool first) {
  beast::error_code ec;
  waitForHead();
  if (!first && buffer_.size() == 0) {
    armTimeout(stream_, limits_.idleTimeout);
    std::size_t got = co_await stream_.async_read_some(buffer_.prepare(kFirstRead),
                                                       asio::redirect_error(asio::use_awaitable, ec));
    buffer_.commit(got);
    if (ec) co_return std::nullopt;
  }
  parser.header_limit(kHeaderLimit);
  // The limit depends on the route, known only once the head is in; it
  // is applied right after (see bodyTooLarge).
  parser.body_limit(boost::none);
  // One deadline for the whole head, however slowly its bytes come.
  armTimeout(stream_, limits_.headerTimeout);
  co_await bhttp::async_read_header(stream_, buffer_, parser, asio::redirect_error(asio::use_awaitable, ec));
  headIn();
  if (evicted_) co_return std::nullopt;
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::operation_aborted || ec == beast::error::timeout) {
    co_return std::nullopt;
  }
  co_return ec;
}

HeadVerdict Connection::judgeHead(const HeadParser& parser, beast::error_code ec) {
  if (ec == bhttp::error::header_limit) {
    int status = headTooLargeStatus(parser);
    return {status, status == 414 ? "414 URI Too Long" : "431 Request Header Fields Too Large"};
  }
  if (ec || !hostAcceptable(parser)) return {400, "400 Bad Request"};
  if (int refusal = framingRefusal(parser); refusal != 0) {
    // Where the body ends is unknown, so nothing after this head can be
    // told apart from it: answer, and read no further request.
    return {refusal, refusal == 501 ? "501 Not Implemented" : "400 Bad Request"};
  }
  RequestTarget target = parseRequestTarget(parser.get().target());
  bool asterisk = target.form == RequestTarget::Form::Asterisk;
  if (target.form == RequestTarget::Form::Invalid ||
      (asterisk && parser.get().method() != bhttp::verb::options)) {
    return {400, "400 Bad Request"};
  }
  HeadVerdict verdict;
  verdict.asterisk = asterisk;
  verdict.route = asterisk ? nullptr : router_.match(target.path);
  if (verdict.route != nullptr) routeSlot_ = verdict.route->metricsSlot;
  return verdict;
}

bool Connection::handOver(HeadParser& parser, const Route& route) {
  if (!slot_.upgrade()) return false;
  // The WebSocket code keeps its own time from here on.
  stream_.expires_never();
  auto up = std::unique_ptr<UpgradeRequest>(
      new UpgradeRequest{std::move(stream_), parser.release(), std::move(buffer_), std::move(slot_)});
  route.upgrade(std::move(up));
  return true;
}

asio::awaitable<std::optional<Outcome>> Connection::answer(HeadParser& parser, const HeadVerdict& to) {
  const Route* route = to.route;
  if (to.asterisk) {
    // "OPTIONS *" asks about the server as a whole; there is nothing to
    // say beyond that it is there.
    co_return Outcome{Response{}, !parser.is_done()};
  }
  if (route != nullptr && route->guard) {
    // Refused on the head alone: a refused upload is never read.
    if (auto refusal = route->guard(toRequest(parser.get(), remoteAddressOf(stream_.socket())))) {
      co_return Outcome{std::move(*refusal), !parser.is_done()};
    }
  }
  // Each co_await below stands alone in its statement: GCC 12 mishandles
  // temporaries that live across a co_await inside a larger expression.
  std::uint64_t bodyLimit = route != nullptr ? route->bodyLimit : Router::kDefaultBodyLimit;
  if (bodyTooLarge(parser, bodyLimit)) {
    co_await writeError(413, "413 Request Entity Too Large");
    co_return std::nullopt;
  }
  parser.body_limit(bodyLimit);  // enforced as a chunked body arrives
  if (route != nullptr && route->stream) {
    Outcome streamed = co_await streamBody(parser, *route);
    co_return std::move(streamed);
  }
  if (!parser.is_done()) {
    if (expectsContinue(parser.get())) {
      bool continued = co_await writeContinue(parser.get().version());
      if (!continued) co_return std::nullopt;
    }
    beast::error_code ec = co_await readBody(parser);
    if (ec == bhttp::error::body_limit) {
      co_await writeError(413, "413 Request Entity Too Large");
      co_return std::nullopt;
    }
    if (ec) {
      if (ec != bhttp::error::end_of_stream && ec != asio::error::eof && ec != beast::error::timeout) {
        co_await writeError(400, "400 Bad Request");
      }
      co_return std::nullopt;
    }
  }
  Request request = toRequest(parser.get(), remoteAddressOf(stream_.socket()));
  if (route == nullptr) co_return Outcome{Response::text(404, "404 page not found\n")};
  std::function<void(Respond)> start = [&](Respond respond) {
    route->handler(std::move(request), std::move(respond));
  };
  Response answer = co_await awaitAnswer(std::move(start));
  co_return Outcome{std::move(answer)};
}

asio::awaitable<bool> Connection::writeAnswer(Outcome& outcome, const AnswerFraming& framing) {
  Response& resp = outcome.response;
  metrics::countHttpRequest(routeSlot_, resp.status);
  if (framing.headOnly) resp.headOnly = true;
  if (outcome.bodyLeft) resp.close = true;
  bool ok =
      co_await writeResponse(stream_, resp, framing.version, framing.keepAlive, limits_.transferTimeout);
  if (ok && outcome.bodyLeft) {
    co_await drainInput(stream_);
    co_return false;
  }
  const bool again = ok && framing.keepAlive && !resp.close;
  co_return again;
}

// The transfer time-out runs per read: a slow body goes on as long as it
// moves.
asio::awaitable<beast::error_code> Connection::readBody(HeadParser& parser) {
  beast::error_code ec;
  while (!ec && !parser.is_done()) {
    armTimeout(stream_, limits_.transferTimeout);
    co_await bhttp::async_read_some(stream_, buffer_, parser, asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return ec;
}

// Hands the body of a streaming route to its reader piece by piece, as the
// pieces come off the socket; the reader then gives the answer.
asio::awaitable<Outcome> Connection::streamBody(HeadParser& headParser, const Route& route) {
  unsigned version = headParser.get().version();
  auto first = route.stream(toRequest(headParser.get(), remoteAddressOf(stream_.socket())));
  if (auto* answer = std::get_if<Response>(&first)) {
    co_return Outcome{std::move(*answer), !headParser.is_done()};
  }
  // Lives until the answer has been given.
  std::unique_ptr<BodyReader> reader = std::move(std::get<std::unique_ptr<BodyReader>>(first));
  util::MaybeError failure;
  bool done = headParser.is_done();
  if (!done && expectsContinue(headParser.get()) && !co_await writeContinue(version)) {
    failure = util::makeError("the connection closed before the body was sent");
  }
  if (!done && !failure) {
    bhttp::request_parser<bhttp::buffer_body> parser(std::move(headParser));
    parser.body_limit(route.bodyLimit);  // the conversion does not carry it over
    std::vector<char> chunk(kBodyChunk);
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      beast::error_code ec;
      // One read at a time, each with the transfer time-out.
      armTimeout(stream_, limits_.transferTimeout);
      co_await bhttp::async_read_some(stream_, buffer_, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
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

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, ConnectionSlot slot, const Router& router,
                                      ServerLimits limits) {
  // Shared, so that a close to make room, posted from the accept loop, can
  // tell whether the connection is still there.
  auto connection = std::make_shared<Connection>(std::move(socket), std::move(slot), router, limits);
  co_await connection->run();
}

}  // namespace quorlane::http

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
