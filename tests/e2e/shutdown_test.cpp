// Health and readiness, and the shutdown an orchestrator asks for with
// SIGTERM: the real executable, as an operator runs it.

#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.hpp"
#include "support/http_client.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

namespace asio = boost::asio;

// One HTTP/1.1 connection kept open across requests: after a shutdown has
// begun no new connection is accepted, so readiness can only be asked on
// one made before.
class KeptAliveHttp {
 public:
  explicit KeptAliveHttp(unsigned short port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  // The status line and body of GET `target`.
  std::pair<std::string, std::string> get(const std::string& target) {
    asio::write(socket_, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n"));
    const std::size_t headEnd = asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n\r\n");
    const std::string head = buffer_.substr(0, headEnd);
    buffer_.erase(0, headEnd);
    const auto at = head.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    if (buffer_.size() < length) {
      asio::read(socket_, asio::dynamic_buffer(buffer_), asio::transfer_exactly(length - buffer_.size()));
    }
    std::string body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return {head.substr(0, head.find("\r\n")), body};
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
};

TEST(Shutdown, HealthAndReadinessAnswerUntilTheShutdownBegins) {
  unsigned short port = freePort();
  // No drain: the listener closes at once (the drain has a test of its own).
  ServerProcess server("127.0.0.1:" + std::to_string(port), std::nullopt,
                       {{"QUORLANE_SHUTDOWN_SECONDS", "3"}, {"QUORLANE_SHUTDOWN_DRAIN_MS", "0"}});
  auto player = connectWhenReady(port);
  ASSERT_TRUE(player);
  // Never reads, so never answers: the shutdown gives up on it after its
  // grace of 3 s.
  WsClient silent("127.0.0.1", port);
  for (const char* target : {"/healthz", "/readyz"}) {
    auto res = httpRequest("127.0.0.1", port, "GET", target);
    EXPECT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.body, "ok\n") << target;
  }
  KeptAliveHttp kept(port);
  EXPECT_EQ(kept.get("/readyz").first, "HTTP/1.1 200 OK");
  // Nobody has answered a close frame yet: the shutdown waits for them,
  // and readiness is asked meanwhile.
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  ASSERT_TRUE(server.waitForLog("Shutting down", std::chrono::seconds(5))) << server.log();
  for (const char* target : {"/readyz", "/healthz"}) {
    auto [status, body] = kept.get(target);
    EXPECT_EQ(status, "HTTP/1.1 503 Service Unavailable") << target;
    EXPECT_EQ(body, "shutting down\n") << target;
  }
  EXPECT_THROW(httpRequest("127.0.0.1", port, "GET", "/readyz"), std::exception) << "no longer accepting";
  // Now the player reads: its close frame says the server is going away,
  // and once it has answered, the server has nobody left to wait for.
  for (int i = 0; i < 10 && !player->closed(); ++i) player->readFrame(std::chrono::milliseconds(500));
  EXPECT_EQ(player->closeCode(), 1001);
  EXPECT_EQ(server.waitExit(std::chrono::seconds(10)), 0) << server.log();
  EXPECT_NE(server.log().find("Shutdown grace over: 1 connections still open"), std::string::npos)
      << server.log();
}

// Between SIGTERM and the closing, /readyz alone tells a proxy to send
// nobody new; whoever still comes is served as before: new connections,
// health checks, players.
TEST(Shutdown, DuringTheDrainOnlyReadinessSaysSoAndNewcomersAreServed) {
  unsigned short port = freePort();
  ServerProcess server("127.0.0.1:" + std::to_string(port), std::nullopt,
                       {{"QUORLANE_SHUTDOWN_DRAIN_MS", "4000"}});
  auto player = connectWhenReady(port);
  ASSERT_TRUE(player);
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  ASSERT_TRUE(server.waitForLog("Shutdown: /readyz answers 503 for 4000 ms", std::chrono::seconds(5)))
      << server.log();
  const auto signalled = std::chrono::steady_clock::now();

  auto ready = httpRequest("127.0.0.1", port, "GET", "/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, "shutting down\n");
  auto healthy = httpRequest("127.0.0.1", port, "GET", "/healthz");
  EXPECT_EQ(healthy.status, 200);
  EXPECT_EQ(healthy.body, "ok\n");
  WsClient newcomer("127.0.0.1", port);
  newcomer.send("heartbeat");
  EXPECT_EQ(newcomer.readText(), R"({"type":"heartbeat_ack"})");
  player->send("heartbeat");
  EXPECT_EQ(player->readText(), R"({"type":"heartbeat_ack"})");
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(4000))
      << "all of the above within the drain";

  // Then the shutdown goes on as without a drain: both are told the server
  // is going away, and it exits.
  for (auto* c : {player.get(), &newcomer}) {
    for (int i = 0; i < 20 && !c->closed(); ++i) c->readFrame(std::chrono::milliseconds(500));
    EXPECT_EQ(c->closeCode(), 1001);
  }
  EXPECT_EQ(server.waitExit(std::chrono::seconds(10)), 0) << server.log();
}

TEST(Shutdown, SigtermDuringRegistrationsKeepsEveryAcknowledgedAccountAndExitsZero) {
  TempDir data;
  std::set<std::string> acknowledged;
  std::vector<int> closeCodes;
  {
    unsigned short port = freePort();
    // No drain: the registrations meet the closing at once, as they would
    // whenever the drain ends.
    ServerProcess server("127.0.0.1:" + std::to_string(port), data.path(),
                         unlimitedRegistrations({{"QUORLANE_SHUTDOWN_DRAIN_MS", "0"}}));
    ASSERT_TRUE(connectWhenReady(port));
    std::mutex mu;
    std::atomic<int> registered{0};
    std::vector<std::thread> players;
    for (int p = 0; p < 4; ++p) {
      players.emplace_back([&, p] {
        auto ws = std::make_unique<WsClient>("127.0.0.1", port);
        for (int i = 0; !ws->closed(); ++i) {
          const std::string name = "u" + std::to_string(p) + "x" + std::to_string(i);
          ws->send("register", {{"username", name}, {"password", "secret"}});
          auto frame = ws->readFrame(std::chrono::seconds(5));
          if (!frame) break;
          auto msg = util::decode(frame->data);
          if (util::str(msg, "type") == "register_result" && msg["payload"]["success"] == true) {
            std::lock_guard lock(mu);
            acknowledged.insert(name);
            ++registered;
          }
        }
        std::lock_guard lock(mu);
        closeCodes.push_back(ws->closeCode());
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (registered < 40 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(registered, 40) << "registrations under way when the signal comes";
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    EXPECT_EQ(server.waitExit(std::chrono::seconds(15)), 0) << server.log();
    for (auto& t : players) t.join();
  }
  EXPECT_EQ(closeCodes, std::vector<int>(4, 1001)) << "every player is told the server is going away";
  // Every account whose registration was answered is there after a restart.
  unsigned short port = freePort();
  ServerProcess server("127.0.0.1:" + std::to_string(port), data.path());
  auto ws = connectWhenReady(port);
  ASSERT_TRUE(ws);
  for (const auto& name : acknowledged) {
    ws->send("login", {{"username", name}, {"password", "secret"}});
    EXPECT_EQ(ws->readJson()["payload"]["success"], true) << name;
  }
}

}  // namespace
}  // namespace quorlane::testing
