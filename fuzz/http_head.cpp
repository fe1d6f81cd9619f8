// The bytes of one HTTP request as they come off a connection, taken the way
// the server takes them: Beast's request parser with the server's 16 KiB
// head limit, then the route for the path, the route's guard on the head
// (the admin session cookie), the body limit, the body and the handler, and
// finally the answer turned back into a Beast message and written out. The
// real routes are registered on the router, as start-up does, over an
// updates directory with a published package.
//
// Along the way the header readers get properties of their own: cookies
// read back are always well formed, byte ranges stay inside the file, and a
// date that parses comes back unchanged through its written form.
//
// The request record and the Beast answer are built here as the server
// builds them (its two converters are private to server.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "admin/admin.hpp"
#include "admin/update.hpp"
#include "db/executor.hpp"
#include "db/sqlite_store.hpp"
#include "fuzz_check.hpp"
#include "http/beast_message.hpp"
#include "http/byte_range.hpp"
#include "http/cookies.hpp"
#include "http/header_syntax.hpp"
#include "http/http_date.hpp"
#include "http/request_target.hpp"
#include "http/router.hpp"
#include "temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace quorlane;

constexpr std::size_t kHeaderLimit = 16 * 1024;

// The routes of a running server, minus the WebSocket upgrade (the hub is
// fuzzed on its own) and without an admin password, so that every guarded
// route stays closed.
struct Server {
  fuzz::TempDir data{"quorlane-fuzz-head"};
  db::Executor workers{1};
  http::Router router;

  Server() {
    data.write("updates/client-1.2.0.zip", std::string("PK\x03\x04", 4) + std::string(200, 'q'));
    data.write("updates/latest.json",
               R"({"version":"1.2.0","platform":"win64","filename":"client-1.2.0.zip",)"
               R"("sha256":"00","size":204,"release_notes":"n","mandatory":false,)"
               R"("published_at":"2024-01-01 00:00:00"})");
    router.handle("/",
                  [](const http::Request&) { return http::Response::text(200, "Quorlane Server v0.2.0"); });
    admin::Config config;
    config.store = std::make_shared<db::SqliteStore>();
    config.executor = &workers;
    config.getStats = [] { return admin::Stats{}; };
    auto a = admin::registerAdminRoutes(router, std::move(config));
    admin::registerUpdateRoutes(router, *a, data.path());
    router.handle("/api/admin/online", admin::onlineHandler([] { return util::Json(nullptr); }),
                  {.guard = a->authWrap()});
  }
};

Server& server() {
  static Server s;
  return s;
}

// The answer as it goes out on the connection.
std::string written(http::Response& resp, unsigned version, bool keepAlive) {
  auto out = http::toBeast(resp, version, keepAlive);
  std::ostringstream os;
  os << out;
  return os.str();
}

void checkCookies(std::string_view header) {
  for (const http::Cookie& c : http::parseCookies(header)) {
    FUZZ_CHECK(http::isToken(c.name), "a cookie name that is not a token: " + c.name);
    for (char ch : c.value) {
      auto u = static_cast<unsigned char>(ch);
      FUZZ_CHECK(u >= 0x20 && u <= 0x7e && ch != '"' && ch != ';' && ch != '\\',
                 "a cookie value byte " + std::to_string(u));
    }
  }
}

void checkRange(std::string_view header) {
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{204}, ~std::uint64_t{0}}) {
    auto d = http::decideByteRange(header, size);
    if (d.kind != http::ByteRangeDecision::Kind::Partial) continue;
    FUZZ_CHECK(
        d.length > 0 && d.offset < size && d.length <= size - d.offset,
        "range " + std::to_string(d.offset) + "+" + std::to_string(d.length) + " of " + std::to_string(size));
  }
}

void checkDate(std::string_view header) {
  auto t = http::parseHttpDate(header);
  if (!t) return;
  std::string text = http::formatHttpDate(*t);
  auto again = http::parseHttpDate(text);
  FUZZ_CHECK(again && *again == *t, "the date " + std::string(header) + " comes back as " + text);
}

void checkHeaderValues(const http::Request& req) {
  for (const http::Header& h : req.headers) {
    if (http::equalsIgnoreCase(h.name, "Cookie")) checkCookies(h.value);
    if (http::equalsIgnoreCase(h.name, "Range")) checkRange(h.value);
    for (std::string_view date : {"If-Modified-Since", "If-Unmodified-Since", "If-Range", "Date"}) {
      if (http::equalsIgnoreCase(h.name, date)) checkDate(h.value);
    }
  }
}

// What the server does with one request once its head is in.
void handle(bhttp::request_parser<bhttp::string_body>& parser, std::string_view rest) {
  const auto& head = parser.get();
  // Routed as the server routes it: by the path of any target form; the
  // asterisk and invalid forms are answered before any route.
  auto target = http::parseRequestTarget(head.target());
  if (target.form == http::RequestTarget::Form::Invalid || target.form == http::RequestTarget::Form::Asterisk)
    return;
  std::string path = target.path;
  const http::Route* route = server().router.match(path);
  if (route != nullptr && route->upgrade) return;
  bool keepAlive = head.keep_alive();
  unsigned version = head.version();

  http::Request headRecord = http::toRequest(head, "127.0.0.1:40000");
  checkHeaderValues(headRecord);
  std::optional<http::Response> answer;
  if (route != nullptr && route->guard) answer = route->guard(headRecord);
  std::uint64_t bodyLimit = route != nullptr ? route->bodyLimit : http::Router::kDefaultBodyLimit;
  if (!answer) {
    auto length = parser.content_length();
    if (length && *length > bodyLimit) return;  // 413 from the head alone
  }
  parser.body_limit(bodyLimit);
  if (!answer && route != nullptr && route->stream) {
    // Every streaming route is guarded, and no session exists.
    FUZZ_CHECK(false, "a streaming route was reached without a session: " + path);
  }
  if (!answer) {
    beast::error_code ec;
    while (!parser.is_done() && !rest.empty()) {
      std::size_t used = parser.put(asio::buffer(rest.data(), rest.size()), ec);
      rest.remove_prefix(used);
      if (ec) break;
    }
    if (!parser.is_done()) return;  // a short or refused body ends the connection
    http::Request request = http::toRequest(parser.get(), "127.0.0.1:40000");
    if (route == nullptr) {
      answer = http::Response::text(404, "404 page not found\n");
    } else {
      // The routes that can be reached here all answer at once.
      route->handler(std::move(request), [&answer](http::Response r) { answer = std::move(r); });
      FUZZ_CHECK(answer.has_value(), "route " + route->pattern + " did not answer at once");
    }
  }
  if (head.method() == bhttp::verb::head) answer->headOnly = true;
  FUZZ_CHECK(answer->status >= 100 && answer->status <= 599, "status " + std::to_string(answer->status));
  std::string bytes = written(*answer, version, keepAlive);
  FUZZ_CHECK(bytes.starts_with("HTTP/"), "the answer does not start with its status line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  beast::error_code ec;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The whole head must be in the buffer before the parser takes it, as
  // when the server reads it.
  std::size_t used = parser.put(asio::buffer(input.data(), input.size()), ec);
  if (ec || !parser.is_header_done()) return 0;
  handle(parser, input.substr(used));
  return 0;
}
