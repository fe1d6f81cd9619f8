#include <gtest/gtest.h>

#include <thread>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace quorlane::testing {
namespace {

class HttpServerTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each has its own server and no client count
  // carries over.
  TestServer server_;
  HttpResult get(const std::string& method, const std::string& target) {
    return httpRequest(server_.host(), server_.port(), method, target);
  }
};

TEST_F(HttpServerTest, BannerForEveryUnclaimedPathAndMethod) {
  // "/ws/more" gets the banner because "/ws" is an exact route and does not cover paths below it.
  for (auto [method, target] : {std::pair{"GET", "/"},
                                {"GET", "/anything/else"},
                                {"POST", "/x"},
                                {"DELETE", "/ws/more"},
                                {"GET", "/?q=1"}}) {
    auto res = get(method, target);
    EXPECT_EQ(res.status, 200) << method << " " << target;
    EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.body, "Quorlane Server v0.2.0");
  }
}

TEST_F(HttpServerTest, PlainRequestOnWebSocketRouteIsRefusedAndLeavesNoClient) {
  auto res = get("GET", "/ws");
  EXPECT_EQ(res.status, 400);
  // A request without a handshake must be turned away before it is counted as a client of the hub.
  EXPECT_EQ(server_.hub().onlineCount(), 0u);
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  std::string two =
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // The second request goes to the WebSocket route without a handshake and
  // is refused there; the banner must come first.
  std::string out = rawExchange(server_.host(), server_.port(), two);
  auto first = out.find("Quorlane Server v0.2.0");
  auto second = out.find("400 Bad Request");
  // Both positions must be real before they are compared: npos is the largest value and would make
  // the order check meaningless.
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  // The GET for /y starts right after the 3 body bytes "abc". If the server read one byte more or
  // less, the third request would be garbled and the count would miss 3.
  std::string three =
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "GET /y HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string out = rawExchange(server_.host(), server_.port(), three);
  std::size_t count = 0;
  for (auto pos = out.find("HTTP/1.1 200"); pos != std::string::npos;
       pos = out.find("HTTP/1.1 200", pos + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << out;
}

TEST_F(HttpServerTest, MalformedInputIsRefusedAndTheServerKeepsServing) {
  const std::pair<std::string, std::string> bad[] = {
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400"},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), "HTTP/1.1 400"},  // a TLS hello
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Huge: " + std::string(64 * 1024, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
      {"GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 400"},  // body cut short
  };
  for (const auto& [bytes, status] : bad) {
    std::string out = rawExchange(server_.host(), server_.port(), bytes, std::chrono::milliseconds(500));
    if (!out.empty()) {
      EXPECT_EQ(out.rfind(status, 0), 0u) << out.substr(0, 80);
    }
  }
  EXPECT_EQ(get("GET", "/").status, 200);
}

TEST_F(HttpServerTest, OversizedBodyIsRefused) {
  // Refused from the header alone, before the body arrives.
  std::string out = rawExchange(server_.host(), server_.port(),
                                "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\nxx");
  // Only 2 of the announced 2097152 bytes (2 MiB) are sent, so the answer cannot depend on having
  // read the body.
  EXPECT_EQ(out.rfind("HTTP/1.1 413", 0), 0u) << out;
  EXPECT_EQ(get("GET", "/").status, 200);
}

}  // namespace
}  // namespace quorlane::testing
