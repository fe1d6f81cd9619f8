// The siege's newcomers: while the holders (siege.hpp) keep the server's
// connection table full from 127.0.1.x, new clients from this attack's own
// address ask for /healthz, open a WebSocket and load the admin page, one
// of them every few milliseconds, each on a connection of its own. One that
// has its whole answer head (200, or 101 for the WebSocket) within a second
// of starting to connect succeeded; the rest are counted by what happened.

#include <array>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "attack.hpp"
#include "attack_io.hpp"
#include "core/histogram.hpp"
#include "report.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The holders need a few seconds to open their connections.
constexpr auto kFill = std::chrono::seconds(8);
constexpr auto kEvery = std::chrono::milliseconds(30);
constexpr auto kPatience = std::chrono::seconds(1);

enum Kind { Http, WebSocket, Admin, KindCount };
constexpr std::array<const char*, KindCount> kKindKeys = {"http", "websocket", "admin"};
constexpr std::array<const char*, KindCount> kKindLabels = {"GET /healthz", "WebSocket handshake",
                                                            "GET /admin"};

struct Tally {
  std::uint64_t tried = 0;
  std::uint64_t ok = 0;
  std::uint64_t refused = 0;  // connect failed, or closed before an answer
  std::uint64_t late = 0;     // nothing whole within the second
  std::uint64_t wrong = 0;    // another status
  LatencyHistogram latency;   // of the successes, ns
};

struct ProbeState {
  std::array<Tally, KindCount> tally;
  std::size_t running = 0;
};

std::string requestFor(Kind kind, const Target& target) {
  const std::string host = "Host: " + target.host + "\r\n";
  switch (kind) {
    case Http:
      return "GET /healthz HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    case WebSocket:
      return "GET " + target.path + " HTTP/1.1\r\n" + host +
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    default:
      return "GET /admin HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  }
}

asio::awaitable<void> probe(std::shared_ptr<ProbeState> state, Kind kind, Target target) {
  Tally& t = state->tally[kind];
  ++t.tried;
  const auto start = Clock::now();
  const auto deadline = start + kPatience;
  tcp::socket socket(co_await asio::this_coro::executor);
  auto ec = co_await connectBy(socket, target, deadline);
  if (!ec) ec = co_await writeBy(socket, requestFor(kind, target), deadline);
  std::string got;
  while (!ec && got.find("\r\n\r\n") == std::string::npos) {
    auto [rec, n] = co_await readBy(socket, got, 4096, deadline);
    if (n == 0) ec = rec ? rec : asio::error::eof;
  }
  if (got.find("\r\n\r\n") != std::string::npos) {
    const std::string want = kind == WebSocket ? "HTTP/1.1 101 " : "HTTP/1.1 200 ";
    if (got.rfind(want, 0) == 0) {
      ++t.ok;
      t.latency.record(static_cast<std::uint64_t>(std::chrono::nanoseconds(Clock::now() - start).count()));
    } else {
      ++t.wrong;
    }
  } else if (ec == asio::error::operation_aborted) {
    ++t.late;
  } else {
    ++t.refused;
  }
  --state->running;
}

std::string percentOf(std::uint64_t part, std::uint64_t whole) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / whole);
  return buf;
}

std::string millisOf(std::uint64_t nanos) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(nanos) / 1e6);
  return buf;
}

}  // namespace

asio::awaitable<AttackResult> attackSiege(AttackSetup setup) {
  AttackResult result;
  const auto& o = *setup.options;
  if (o.siegeAddresses == 0 || o.siegeConnections == 0) {
    result.line("siege", "left out (--siege-addresses 0)");
    co_return result;
  }
  auto state = std::make_shared<ProbeState>();
  auto ex = co_await asio::this_coro::executor;
  co_await pause(std::min<std::chrono::nanoseconds>(kFill, setup.deadline - Clock::now()));
  for (std::size_t i = 0; Clock::now() + kPatience < setup.deadline; ++i) {
    ++state->running;
    asio::co_spawn(ex, probe(state, static_cast<Kind>(i % KindCount), setup.target), asio::detached);
    co_await pause(kEvery);
  }
  co_await waitUntil([&] { return state->running == 0; }, setup.deadline + std::chrono::seconds(5));

  for (std::size_t k = 0; k < KindCount; ++k) {
    const Tally& t = state->tally[k];
    std::string text =
        thousands(t.ok) + " of " + thousands(t.tried) + " within 1 s (" + percentOf(t.ok, t.tried) + ")";
    if (t.ok > 0) {
      text += ", p50 " + millisOf(t.latency.percentile(50)) + ", p99 " + millisOf(t.latency.percentile(99));
    }
    text += "; " + thousands(t.refused) + " refused or closed, " + thousands(t.late) + " late";
    if (t.wrong > 0) text += ", " + thousands(t.wrong) + " with another status";
    result.line(std::string("siege newcomers: ") + kKindLabels[k], text);
    result.data[kKindKeys[k]] = {{"tried", t.tried},
                                 {"ok", t.ok},
                                 {"refused", t.refused},
                                 {"late", t.late},
                                 {"wrong_status", t.wrong},
                                 {"p50_ms", static_cast<double>(t.latency.percentile(50)) / 1e6},
                                 {"p99_ms", static_cast<double>(t.latency.percentile(99)) / 1e6}};
  }
  co_return result;
}

}  // namespace quorlane::load
