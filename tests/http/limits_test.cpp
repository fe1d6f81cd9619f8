// The HTTP server's limits against slow and greedy peers: the time-outs
// before a request is in, the time-out of a body that stops moving, and
// the connection caps. The limits are short here, and every wait for the
// server to act is many times longer than the limit.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "limited_server.hpp"
#include "metrics/counters.hpp"
#include "raw_client.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kShort = 200ms;
constexpr auto kLong = 60s;
// How long a test waits for the server to do what a short limit makes it do.
constexpr auto kPatience = 5s;
const std::string kRequest = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kAck = R"({"type":"heartbeat_ack"})";
constexpr std::string_view kOk = "HTTP/1.1 200";

http::ServerLimits timeouts(std::chrono::milliseconds header, std::chrono::milliseconds idle,
                            std::chrono::milliseconds transfer = kLong) {
  http::ServerLimits l;
  l.headerTimeout = header;
  l.idleTimeout = idle;
  l.transferTimeout = transfer;
  return l;
}

// Retries until a new connection is served, for the slot that a closed
// connection gives back once the server has noticed the close.
bool servedWithin(unsigned short port, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    RawClient c(port);
    c.send(kRequest);
    if (c.awaitText(kOk, 1s)) return true;
  }
  return false;
}

TEST(HttpTimeouts, AConnectionThatStopsBeforeItsHeadIsCompleteIsClosed) {
  struct Case {
    const char* name;
    http::ServerLimits limits;
    std::string bytes;  // sent, and then nothing more
    std::size_t answers;
  };
  const Case cases[] = {
      {"first head cut short", timeouts(kShort, kLong), "GET / HTTP/1.1\r\nHost: x\r\n", 0},
      {"kept alive, nothing more", timeouts(kLong, kShort), kRequest, 1},
      {"kept alive, next head cut short", timeouts(kShort, kLong), kRequest + "GET / HT", 1},
  };
  for (const auto& c : cases) {
    LimitedServer server(c.limits);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(c.bytes)) << c.name;
    EXPECT_TRUE(client.closedWithin(kPatience)) << c.name;
    EXPECT_EQ(client.count(kOk), c.answers) << c.name << ": " << client.received();
  }
}

TEST(HttpTimeouts, AHeadSentAByteAtATimeCannotOutlastTheHeaderTimeout) {
  // Every byte comes well within the time-out, so only a deadline for the
  // whole head ends this; the head would take ten seconds to complete.
  LimitedServer server(timeouts(500ms, kLong));
  RawClient client(server.port());
  std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(150, 'a') + "\r\n\r\n";
  std::size_t sent = 0;
  while (sent < head.size() && client.send(head.substr(sent, 1)) && !client.closedNow()) {
    ++sent;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(sent, head.size()) << "the whole head went out";
  EXPECT_TRUE(client.closedWithin(kPatience));
  EXPECT_EQ(client.received(), "");
}

TEST(HttpTimeouts, ABodyIsTimedPerPieceNotWhole) {
  // The body takes longer than every time-out in all, and still gets
  // through while it keeps moving; one that stops is closed.
  for (const char* target : {"/", "/upload"}) {
    LimitedServer server(timeouts(kShort, kShort, 1500ms));
    RawClient moving(server.port());
    RawClient stalled(server.port());
    std::string head = std::string("POST ") + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n";
    ASSERT_TRUE(moving.send(head));
    ASSERT_TRUE(stalled.send(head + "abc"));
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(moving.send("x")) << target << " byte " << i;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(moving.awaitText(" 20", kPatience)) << target << ": " << moving.received();
    EXPECT_EQ(moving.count(kOk), 1u) << target;
    EXPECT_TRUE(stalled.closedWithin(kPatience)) << target;
    EXPECT_EQ(stalled.count(kOk), 0u) << target << ": " << stalled.received();
  }
}

TEST(HttpConnectionCaps, AConnectionOverACapIsClosedAndAClosedOneGivesItsSlotBack) {
  struct Case {
    const char* name;
    std::size_t perAddress;
    std::size_t total;
  };
  // Every test connection comes from 127.0.0.1, so the two caps are told
  // apart by which one is set.
  for (const auto& c : {Case{"per address", 3, 0}, Case{"in all", 0, 3}}) {
    http::ServerLimits limits;
    limits.maxConnectionsPerAddress = c.perAddress;
    limits.maxConnections = c.total;
    // Kept-alive connections would otherwise make room for the newcomer.
    limits.admissionPressurePercent = 0;
    LimitedServer server(limits);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<RawClient>(server.port()));
      held.back()->send(kRequest);
      ASSERT_TRUE(held.back()->awaitText(kOk, kPatience)) << c.name << " connection " << i;
    }
    RawClient over(server.port());
    over.send(kRequest);
    EXPECT_TRUE(over.closedWithin(kPatience)) << c.name;
    EXPECT_EQ(over.received(), "") << c.name;

    held.front()->close();
    EXPECT_TRUE(servedWithin(server.port(), kPatience)) << c.name;
  }
}

TEST(HttpConnectionCaps, WebSocketsCannotTakeTheConnectionsKeptForPlainHttp) {
  // Four connections in all, two of them kept for plain HTTP.
  http::ServerLimits limits;
  limits.maxConnections = 4;
  limits.httpReserve = 2;
  TestServer server(fastTimings(), limits);
  auto first = std::make_unique<WsClient>(server.host(), server.port());
  WsClient second(server.host(), server.port());
  EXPECT_THROW(WsClient(server.host(), server.port()), std::exception);
  EXPECT_EQ(httpRequest(server.host(), server.port(), "GET", "/").status, 200);

  // A WebSocket connection holds its place until it closes, then gives it
  // back.
  first->close();
  first.reset();
  bool joined = false;
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       !joined && std::chrono::steady_clock::now() < deadline;) {
    try {
      WsClient again(server.host(), server.port());
      joined = true;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_TRUE(joined);
}

// Past the pressure mark each newcomer closes the oldest connections that
// wait on nobody's behalf: first those without a request head, then
// WebSocket ones silent since their handshake, once old enough. A player
// who talks is never among them.
TEST(HttpConnectionCaps, ANearlyFullServerMakesRoomByClosingSilentConnectionsNeverTalkingOnes) {
  http::ServerLimits limits;
  limits.maxConnections = 6;
  limits.admissionPressurePercent = 50;  // from 3 open connections on
  limits.silentWebSocketAge = 300ms;
  TestServer server(fastTimings(), limits);
  const auto before = metrics::totals();
  WsClient player(server.host(), server.port());
  player.send("heartbeat");
  ASSERT_EQ(player.readText(), kAck);
  RawClient a(server.port());
  RawClient b(server.port());
  ASSERT_TRUE(a.send("GET / HT"));  // half a head is no better than none

  // Newcomers that ask once and go: they never wait for a second head. A
  // connection is queued only once its own loop has taken it up, so a
  // newcomer may come before one of those it could close; the next one
  // then does.
  auto newcomerServed = [&] {
    RawClient newcomer(server.port());
    newcomer.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return newcomer.awaitText(kOk, kPatience);
  };
  auto serveUntil = [&](const std::function<bool()>& gone) {
    for (int i = 0; i < 20 && !gone(); ++i) EXPECT_TRUE(newcomerServed()) << "newcomer " << i;
    return gone();
  };
  EXPECT_TRUE(serveUntil([&] { return a.closedWithin(100ms) && b.closedWithin(100ms); }));
  EXPECT_EQ(a.received() + b.received(), "") << "closed unanswered";

  WsClient silent(server.host(), server.port());
  RawClient c(server.port());
  std::this_thread::sleep_for(limits.silentWebSocketAge + 200ms);
  EXPECT_TRUE(serveUntil([&] {
    silent.readFrame(100ms);
    return c.closedWithin(100ms) && silent.closed();
  }));
  EXPECT_EQ(silent.closeCode(), 1013) << "try again later";

  player.send("heartbeat");
  EXPECT_EQ(player.readText(), kAck) << "the player talked, so it stays";
  const auto after = metrics::totals();
  using metrics::Event;
  EXPECT_EQ(after[Event::EvictedAwaitingHead] - before[Event::EvictedAwaitingHead], 3u);
  EXPECT_EQ(after[Event::EvictedSilentWebSocket] - before[Event::EvictedSilentWebSocket], 1u);
}

}  // namespace
}  // namespace quorlane::testing
