// Starts the real executable in a temporary directory and talks to it over
// TCP, as an operator would.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e/server_process.hpp"
#include "support/http_client.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

namespace fs = std::filesystem;

// Starts the server executable in several situations and judges it by its log, exit status, files
// and replies. The log is split into lines and each is stripped of its timestamp, so the tests can
// compare exact texts and their order. Positions are mostly counted from the end of the log, which
// requires waiting for a known last line, or for the exit, before reading it. The last test runs
// two processes in turn on one data directory.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Strips the "YYYY/MM/DD HH:MM:SS " prefix, failing if it is not there.
std::string body(const std::string& line) {
  // "YYYY/MM/DD HH:MM:SS "
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  // A line shorter than the prefix fails here, and the loop then never indexes past its end.
  bool ok = line.size() >= kShape.size();
  for (std::size_t i = 0; ok && i < kShape.size(); ++i) {
    // A 'd' in the shape stands for any digit; other characters must match exactly, such as the
    // '/' at index 4. The cast is needed because isdigit is undefined for negative char values.
    ok = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == kShape[i];
  }
  EXPECT_TRUE(ok) << line;
  // 20 is the length of the prefix. A shorter line comes back whole, since substr would throw on a
  // start beyond the end.
  return line.size() >= 20 ? line.substr(20) : line;
}

const std::vector<std::string> kStartupLines = {
    "Test room: TEST3 (3 players, 2 bots)",
    "Test room: TEST4 (4 players, 3 bots)",
    "Test room: TEST5 (5 players, 4 bots)",
    "Test room: TEST6 (6 players, 5 bots)",
};

TEST(Executable, ServesBannerAndWebSocketAndLogsItsStart) {
  unsigned short port = freePort();
  std::string listen = "127.0.0.1:" + std::to_string(port);
  ServerProcess server(listen);
  ASSERT_TRUE(server.waitForLog("Test rooms: TEST3, TEST4, TEST5, TEST6", std::chrono::seconds(20)))
      << server.log();
  HttpResult res;
  // The start-up lines are logged before the port is bound, so the first requests may be refused;
  // 100 tries 50 ms apart allow about five seconds.
  for (int i = 0; i < 100; ++i) {
    try {
      res = httpRequest("127.0.0.1", port, "GET", "/");
      break;
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "Quorlane Server v0.2.0");

  WsClient ws("127.0.0.1", port);
  ws.send("heartbeat");
  EXPECT_EQ(ws.readText(), R"({"type":"heartbeat_ack"})");
  // The connection's line must be in the log before it is read: the positions below count on
  // exactly one line after the start-up ones.
  ASSERT_TRUE(server.waitForLog("Connected: ", std::chrono::seconds(5)));

  auto log = lines(server.log());
  std::vector<std::string> bodies;
  for (const auto& l : log) bodies.push_back(body(l));
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies.front(), "Database initialized");
  auto expected = kStartupLines;
  expected.push_back("Server started on " + listen);
  expected.push_back("Admin panel: http://127.0.0.1:" + std::to_string(port) + "/admin");
  expected.push_back("Test rooms: TEST3, TEST4, TEST5, TEST6");
  // Started without an admin password: said once, after the start.
  expected.push_back("Admin login disabled: set QUORLANE_ADMIN_PASSWORD to enable it");
  ASSERT_GE(bodies.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The extra 1 skips the "Connected: " line at the end. With 10 lines and 8 expected, the
    // comparison runs from index 1 to 8, leaving out "Database initialized" at 0 and the
    // connection at 9.
    EXPECT_EQ(bodies[bodies.size() - expected.size() - 1 + i], expected[i]) << server.log();
  }
}

TEST(Executable, PortTakenExitsWithStatusOneAfterTheStartupLines) {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port, and the acceptor holds it for the whole test so
  // that the server cannot bind it.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  unsigned short port = taken.local_endpoint().port();
  std::string listen = "127.0.0.1:" + std::to_string(port);
  ServerProcess server(listen);
  EXPECT_EQ(server.waitExit(std::chrono::seconds(20)), 1);
  auto log = lines(server.log());
  ASSERT_FALSE(log.empty());
  std::string last = body(log.back());
  EXPECT_EQ(last, "ListenAndServe:listen tcp " + listen + ": bind: address already in use");
  // Nine lines counted back from the bind error: the error, the room list, the panel address, the
  // start line, four single rooms and the database line. The admin login notice is not among them,
  // as it follows a successful start.
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(body(log[log.size() - 2]), "Test rooms: TEST3, TEST4, TEST5, TEST6");
  EXPECT_EQ(body(log[log.size() - 8]), kStartupLines[0]);
  EXPECT_EQ(body(log[log.size() - 9]), "Database initialized");
}

TEST(Executable, MakesItsDataDirectoriesBesideItself) {
  unsigned short port = freePort();
  ServerProcess server("127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(server.waitForLog("Test rooms: TEST3, TEST4, TEST5, TEST6", std::chrono::seconds(20)))
      << server.log();
  EXPECT_TRUE(fs::is_regular_file(server.dir() / "data" / "game.db"));
  auto updates = fs::status(server.dir() / "data" / "updates");
  EXPECT_TRUE(fs::is_directory(updates));
  // 0755 unless the umask takes more away.
  auto mask = ::umask(0);
  ::umask(mask);
  // The server inherits this process's umask through fork, so the same mask applies to both: 022
  // leaves 0755, 077 leaves 0700.
  EXPECT_EQ(static_cast<unsigned>(updates.permissions()), 0755u & ~static_cast<unsigned>(mask));
}

TEST(Executable, UnusableDataDirectoryEndsTheProcessBeforeAnythingElse) {
  TempDir tmp;
  std::ofstream(tmp.path() / "a-file") << "not a directory";
  ServerProcess server("127.0.0.1:" + std::to_string(freePort()), tmp.path() / "a-file" / "data");
  EXPECT_EQ(server.waitExit(std::chrono::seconds(20)), 1);
  auto log = lines(server.log());
  ASSERT_EQ(log.size(), 1u) << server.log();
  std::string only = body(log[0]);
  const std::string prefix = "Database init failed:";
  EXPECT_EQ(only.substr(0, prefix.size()), prefix);
  EXPECT_GT(only.size(), prefix.size()) << "the database's own error text follows";
}

TEST(Executable, AccountsSurviveARestartWithTheSameData) {
  TempDir data;
  std::string token;
  {
    unsigned short port = freePort();
    ServerProcess server("127.0.0.1:" + std::to_string(port), data.path());
    auto ws = connectWhenReady(port);
    ASSERT_TRUE(ws);
    ws->send("register", {{"username", "keeper"}, {"password", "secret"}, {"nickname", "K"}});
    EXPECT_EQ(util::str(ws->readJson()["payload"], "message"), "注册成功");
    ws->send("login", {{"username", "keeper"}, {"password", "secret"}});
    token = util::str(ws->readJson()["payload"], "token");
    ASSERT_FALSE(token.empty());
  }  // killed, not shut down
  unsigned short port = freePort();
  ServerProcess server("127.0.0.1:" + std::to_string(port), data.path());
  auto ws = connectWhenReady(port);
  ASSERT_TRUE(ws);
  for (const util::Json& payload :
       {util::Json{{"username", "keeper"}, {"password", "secret"}}, util::Json{{"token", token}}}) {
    ws->send("login", payload);
    auto reply = ws->readJson()["payload"];
    EXPECT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["nickname"], "K") << reply.dump();
  }
}

}  // namespace
}  // namespace quorlane::testing
