// Request smuggling's shape: a request with "Transfer-Encoding: xchunked"
// (a coding no server knows) whose body is a second, complete request. A
// server must refuse such a request (400) and close; one that takes the
// body for empty runs the body as a request of its own, which is how a
// request slips past a proxy that framed the body differently. Sent twice:
// without a Content-Length, and with one that covers the hidden request.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "attack.hpp"
#include "attack_io.hpp"
#include "core/http_response_reader.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The hidden request asks for a guarded page: its 401 tells it apart from
// the outer request's answer.
constexpr const char* kHiddenPath = "/api/admin/stats";
constexpr const char* kOuterPath = "/api/admin/check_session";
constexpr auto kQuiet = std::chrono::seconds(3);

struct Variant {
  const char* key;
  const char* label;
  bool contentLength;
};

constexpr Variant kVariants[] = {
    {"xchunked", "  xchunked, no Content-Length", false},
    {"xchunked_with_length", "  xchunked and Content-Length", true},
};

std::string smuggledRequest(const Target& target, bool contentLength) {
  std::string hidden = std::string("GET ") + kHiddenPath + " HTTP/1.1\r\nHost: " + target.host + "\r\n\r\n";
  std::string head = std::string("POST ") + kOuterPath + " HTTP/1.1\r\nHost: " + target.host +
                     "\r\nTransfer-Encoding: xchunked\r\n";
  if (contentLength) head += "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
  return head + "\r\n" + hidden;
}

// What the answers say happened.
std::string verdict(const std::vector<int>& statuses, bool closed) {
  std::string list;
  for (int s : statuses) list += (list.empty() ? "" : ", ") + std::to_string(s);
  std::string answers = statuses.empty() ? "no answer" : "answers " + list;
  std::string end = closed ? ", then closed" : ", connection left open";
  if (statuses.size() >= 2) return "SMUGGLED: the body ran as a request of its own (" + answers + ")" + end;
  if (statuses.size() == 1 && statuses[0] == 400) return "refused (" + answers + ")" + end;
  if (statuses.size() == 1) return "one answer, the body not run as a request (" + answers + ")" + end;
  return answers + end;
}

}  // namespace

asio::awaitable<AttackResult> attackSmuggle(AttackSetup setup) {
  AttackResult result;
  result.line("smuggled request", "a second request as the body of a \"Transfer-Encoding: xchunked\" one:");
  for (const auto& v : kVariants) {
    auto stepEnd = earliest(setup.deadline, Clock::now() + std::chrono::seconds(10));
    tcp::socket socket(co_await asio::this_coro::executor);
    auto ec = co_await connectBy(socket, setup.target, stepEnd);
    if (ec) {
      result.line(v.label, "could not connect: " + ec.message());
      result.data[v.key] = {{"connect", ec.message()}};
      continue;
    }
    ec = co_await writeBy(socket, smuggledRequest(setup.target, v.contentLength), stepEnd);
    std::string pending;
    std::vector<int> statuses;
    bool closed = ec && ec != asio::error::operation_aborted;
    while (!ec) {
      auto [rec, n] = co_await readBy(socket, pending, 4096, earliest(stepEnd, Clock::now() + kQuiet));
      closed = rec && rec != asio::error::operation_aborted;
      while (auto r = takeResponse(pending, closed)) statuses.push_back(r->status);
      if (rec) break;
    }
    result.line(v.label, verdict(statuses, closed));
    result.data[v.key] = {{"statuses", statuses}, {"closed", closed}};
  }
  co_return result;
}

}  // namespace quorlane::load
