// What HTTP/1.1 and the WebSocket opening handshake oblige a server to do
// with requests a careful client never sends: the Host field, heads over
// the limits, interim answers for HTTP/1.0, the headers that must come with
// some statuses, and a client's last message in the read that ends with its
// close frame.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw_client.hpp"
#include "support/test_server.hpp"
#include "ws/client_frames.hpp"

namespace quorlane::testing {
namespace {

constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string upgrade(const std::string& version, const std::string& extra) {
  return "GET /ws HTTP/" + version + "\r\n" + extra +
         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
}

// Every answer head in `out`, each up to its empty line.
std::vector<std::string> heads(const std::string& out) {
  std::vector<std::string> found;
  for (auto pos = out.find("HTTP/1."); pos != std::string::npos; pos = out.find("HTTP/1.", pos + 1)) {
    auto end = out.find("\r\n\r\n", pos);
    found.push_back(out.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 2));
  }
  return found;
}

bool hasField(const std::string& head, const std::string& name) {
  return head.find("\r\n" + name + ": ") != std::string::npos;
}

class Conformance : public ::testing::Test {
 protected:
  TestServer server_;

  // Sends the bytes at once and reads until the server closes, or for a
  // moment when it keeps the connection.
  std::string exchange(const std::string& bytes) {
    RawClient client(server_.port());
    EXPECT_TRUE(client.send(bytes));
    client.closedWithin(std::chrono::milliseconds(1500));
    return client.received();
  }
};

TEST_F(Conformance, RequestsAreAnsweredAsHttpRequires) {
  struct Case {
    const char* what;
    std::string request;
    std::string status;                 // the start of the (last) answer's status line
    std::vector<std::string> fields{};  // header fields that answer must carry
    std::string absent{};               // text no answer may hold
  };
  const std::string close = "Connection: close\r\n\r\n";
  const std::string continued =
      "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\nConnection: "
      "close\r\n\r\nabc";
  const Case cases[] = {
      {"a Host", "GET / HTTP/1.1\r\nHost: example.com\r\n" + close, "HTTP/1.1 200"},
      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n" + close, "HTTP/1.1 400"},
      {"no Host in HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200"},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n" + close, "HTTP/1.1 400"},
      {"two Host fields in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", "HTTP/1.1 400"},
      {"user information in Host", "GET / HTTP/1.1\r\nHost: user@example.com\r\n" + close, "HTTP/1.1 400"},
      {"a space in Host", "GET / HTTP/1.1\r\nHost: exa mple.com\r\n" + close, "HTTP/1.1 400"},
      {"a port that is no number", "GET / HTTP/1.1\r\nHost: example.com:http\r\n" + close, "HTTP/1.1 400"},
      {"an IPv6 Host with a port", "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n" + close, "HTTP/1.1 200"},
      {"an empty Host", "GET / HTTP/1.1\r\nHost: \r\n" + close, "HTTP/1.1 200"},
      {"a request line over the limit",
       "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n" + close, "HTTP/1.1 414"},
      {"header fields over the limit",
       "GET / HTTP/1.1\r\nHost: x\r\n" + std::string(20, 'a') + ": " + std::string(20 * 1024, 'b') + "\r\n" +
           close,
       "HTTP/1.1 431"},
      {"100-continue in HTTP/1.1", continued, "HTTP/1.1 200"},
      {"no 100-continue for HTTP/1.0",
       "POST / HTTP/1.0\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.0 200",
       {},
       "100 Continue"},
      {"a method a file route does not take",
       "DELETE /updates/x HTTP/1.1\r\nHost: x\r\n" + close,
       "HTTP/1.1 405",
       {"Allow"}},
      {"an admin route without the session",
       "GET /api/admin/stats HTTP/1.1\r\nHost: x\r\n" + close,
       "HTTP/1.1 401",
       {"WWW-Authenticate"}},
      {"not a handshake on the WebSocket route", "GET /ws HTTP/1.1\r\nHost: x\r\n" + close, "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = exchange(c.request);
    const auto answers = heads(out);
    ASSERT_FALSE(answers.empty()) << out.substr(0, 200);
    EXPECT_EQ(answers.back().rfind(c.status, 0), 0u) << answers.back();
    for (const auto& head : answers) {
      // Interim answers may go without one; every final one has it.
      if (head.find(" 100 ") == std::string::npos) {
        EXPECT_TRUE(hasField(head, "Date")) << head;
      }
    }
    for (const auto& field : c.fields) {
      EXPECT_TRUE(hasField(answers.back(), field)) << field << "\n" << answers.back();
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(out.find(c.absent), std::string::npos) << out.substr(0, 300);
    }
  }
  // The one interim answer there is belongs to HTTP/1.1.
  EXPECT_NE(exchange(continued).find("HTTP/1.1 100 Continue\r\n"), std::string::npos);
}

TEST_F(Conformance, OnlyAWellFormedHttp11HandshakeUpgrades) {
  struct Case {
    const char* what;
    std::string request;
    bool upgrades;
  };
  const std::string key = std::string("Sec-WebSocket-Key: ") + kKey + "\r\n";
  const Case cases[] = {
      {"a handshake", upgrade("1.1", "Host: x\r\n") + key + "\r\n", true},
      {"HTTP/1.0", upgrade("1.0", "Host: x\r\n") + key + "\r\n", false},
      {"no Host", upgrade("1.1", "") + key + "\r\n", false},
      {"two keys", upgrade("1.1", "Host: x\r\n") + key + key + "\r\n", false},
      {"two different keys",
       upgrade("1.1", "Host: x\r\n") + key + "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server_.port());
    ASSERT_TRUE(client.send(c.request));
    if (c.upgrades) {
      EXPECT_TRUE(client.awaitText("\r\n\r\n", std::chrono::seconds(5)));
      EXPECT_EQ(client.received().rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << client.received();
    } else {
      EXPECT_TRUE(client.closedWithin(std::chrono::seconds(5)));
      EXPECT_EQ(client.received().find(" 101 "), std::string::npos) << client.received();
      EXPECT_NE(client.received().find(" 400 "), std::string::npos) << client.received();
    }
  }
}

// A client that sends its last message and its close frame together (one
// write, so one read on our side) still gets the answer, before our close.
TEST_F(Conformance, AMessageReadWithTheCloseFrameIsAnsweredFirst) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.send(upgrade("1.1", "Host: x\r\n") + "Sec-WebSocket-Key: " + kKey + "\r\n\r\n"));
  ASSERT_TRUE(client.awaitText("\r\n\r\n", std::chrono::seconds(5)));
  const std::size_t frames = client.received().size();
  ASSERT_TRUE(client.send(ws::clientFrame(ws::kTextFrame, R"({"type":"heartbeat"})") +
                          ws::clientFrame(ws::kCloseFrame, ws::closePayload(1000, "bye"))));
  EXPECT_TRUE(client.closedWithin(std::chrono::seconds(5)));
  const std::string ack = R"({"type":"heartbeat_ack"})";
  const std::string expected =
      std::string("\x81") + static_cast<char>(ack.size()) + ack + "\x88\x05" + ws::closePayload(1000, "bye");
  EXPECT_EQ(client.received().substr(frames), expected);
}

}  // namespace
}  // namespace quorlane::testing
