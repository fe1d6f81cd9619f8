// What the server makes of a request line and of a body's framing: the
// forms of a request target, queries with a bad parameter, and
// Transfer-Encoding values that leave a body's end unknown.

#include <gtest/gtest.h>

#include "http/request_target.hpp"
#include "limited_server.hpp"
#include "raw_client.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace quorlane::testing {
namespace {

using Form = http::RequestTarget::Form;

// Calls the parser directly, with no server. The table fixes that the path stays percent-encoded,
// that user info is dropped from the authority while the host keeps its letter case, and that an
// absolute target without a path gets "/". A form that is Invalid leaves the other fields empty.
TEST(RequestTarget, FormsPathQueryAndAuthority) {
  struct Case {
    std::string target;
    Form form;
    std::string path;
    std::string query;
    std::string authority;
  };
  // In "%zz&a=1&b=%4&c=%41+d&e=[x]" the first parameter has no hex digits, b has an escape cut
  // short and e holds raw brackets, so "a=1&c=%41+d" remains. An empty parameter, as in
  // "a=1&&b=2", is kept.
  const Case cases[] = {
      {"/a/b?x=1&y=2", Form::Origin, "/a/b", "x=1&y=2", ""},
      {"/updates/a%20b.zip", Form::Origin, "/updates/a%20b.zip", "", ""},
      {"http://example.com:8080/admin", Form::Absolute, "/admin", "", "example.com:8080"},
      {"HTTPS://user@Example.com/api/x?v=1", Form::Absolute, "/api/x", "v=1", "Example.com"},
      {"http://[::1]:8080", Form::Absolute, "/", "", "[::1]:8080"},
      {"*", Form::Asterisk, "", "", ""},
      {"example.com:443", Form::Invalid, "", "", ""},
      {"ftp://example.com/x", Form::Invalid, "", "", ""},
      {"http:/admin", Form::Invalid, "", "", ""},
      {"http://", Form::Invalid, "", "", ""},
      // A bad parameter goes alone; the rest keep their order and bytes.
      {"/api/update/check?version=1.0&x=%zz", Form::Origin, "/api/update/check", "version=1.0", ""},
      {"/p?%zz&a=1&b=%4&c=%41+d&e=[x]", Form::Origin, "/p", "a=1&c=%41+d", ""},
      {"/p?a=1&&b=2", Form::Origin, "/p", "a=1&&b=2", ""},
      {"http://h/p?q=%&r=2", Form::Absolute, "/p", "r=2", "h"},
  };
  for (const auto& c : cases) {
    auto t = http::parseRequestTarget(c.target);
    EXPECT_EQ(t.form, c.form) << c.target;
    EXPECT_EQ(t.path, c.path) << c.target;
    EXPECT_EQ(t.query, c.query) << c.target;
    EXPECT_EQ(t.authority, c.authority) << c.target;
  }
}

class RequestLineTest : public ::testing::Test {
 protected:
  TestServer server_;
  std::string exchange(const std::string& bytes) {
    return rawExchange(server_.host(), server_.port(), bytes);
  }
};

TEST_F(RequestLineTest, AnAbsoluteTargetReachesTheRouteOfItsPath) {
  // One path has a query and one has none, so the absolute form must carry both parts through to
  // routing.
  for (std::string path : {"/admin", "/api/update/check?version=1.0"}) {
    auto origin = httpRequest(server_.host(), server_.port(), "GET", path);
    auto absolute = httpRequest(server_.host(), server_.port(), "GET", "http://example.com:8080" + path);
    EXPECT_EQ(absolute.status, origin.status) << path;
    EXPECT_EQ(absolute.body, origin.body) << path;
    // Equal answers alone would also pass if both requests fell through to the catch-all banner,
    // so the banner is ruled out.
    EXPECT_NE(absolute.body, "Quorlane Server v0.2.0") << path;
  }
}

TEST(RequestLine, AHostNamedInTheTargetIsTheHostAskedFor) {
  LimitedServer server{http::ServerLimits{}};
  RawClient client(server.port());
  // The Host header names another host on purpose: the answer shows which of the two the server
  // used. "Connection: close" makes the server end the connection, so the whole answer is in
  // received() once closedWithin returns true.
  client.send("GET http://example.com:8080/ HTTP/1.1\r\nHost: elsewhere\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client.closedWithin(std::chrono::seconds(5)));
  EXPECT_NE(client.received().find("read 0 for example.com:8080"), std::string::npos) << client.received();
}

TEST_F(RequestLineTest, AMalformedQueryParameterHidesNoOther) {
  // Only x=%zz is dropped. version=1.0 still reaches the handler, which repeats it as
  // current_version.
  auto res = httpRequest(server_.host(), server_.port(), "GET", "/api/update/check?version=1.0&x=%zz");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"current_version\":\"1.0\",\"update_available\":false}\n");
}

TEST_F(RequestLineTest, OptionsForTheWholeServerIsAnsweredAndTheConnectionGoesOn) {
  // The first request leaves the connection open and the second asks for the close, which ends the
  // exchange.
  std::string out = exchange(
      "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // rfind with position 0 can match only at the very start, so this is a "starts with" check.
  EXPECT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out;
  // The banner belongs to the GET, so finding it proves that the connection outlived the OPTIONS
  // request.
  EXPECT_NE(out.find("Quorlane Server v0.2.0"), std::string::npos) << out;
  // The asterisk stands for the server only with OPTIONS.
  EXPECT_EQ(exchange("GET * HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
}

TEST_F(RequestLineTest, ABodyWithoutAKnowableEndIsRefusedAndNothingAfterItIsAnswered) {
  struct Case {
    std::string codings;
    std::string body;  // what the client means as the body
    int status;        // 0: accepted, and the request behind it answered too
  };
  // A body's end is known only when chunked is the last coding and appears once. "gzip, chunked"
  // meets that, so it is refused with 501 for the coding it does not support, not with 400 for its
  // framing.
  const Case cases[] = {
      {"chunked", "3\r\nabc\r\n0\r\n\r\n", 0},
      {"xchunked", "", 400},
      {"gzip", "", 400},
      {"chunked, gzip", "3\r\nabc\r\n0\r\n\r\n", 400},
      {"chunked, chunked", "3\r\nabc\r\n0\r\n\r\n", 400},
      {"gzip, chunked", "3\r\nabc\r\n0\r\n\r\n", 501},
  };
  for (const auto& c : cases) {
    // The GET follows directly on the body. For "chunked" the body is one chunk of 3 bytes and the
    // zero chunk, so the GET must be read as a request of its own; in the refused cases it must
    // get no answer.
    std::string out = exchange("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + c.codings + "\r\n\r\n" +
                               c.body + "GET /smuggled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Status lines have a space after the version, while the request lines sent here end in
    // "HTTP/1.1\r\n", so the search text cannot match those.
    std::size_t answers = 0;
    for (auto pos = out.find("HTTP/1.1 "); pos != std::string::npos; pos = out.find("HTTP/1.1 ", pos + 1))
      ++answers;
    if (c.status == 0) {
      EXPECT_EQ(answers, 2u) << c.codings << ": " << out;
    } else {
      EXPECT_EQ(out.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.codings << ": " << out;
      // A second answer would mean that the server read on past a body whose end it could not
      // tell.
      EXPECT_EQ(answers, 1u) << c.codings << ": " << out;
    }
  }
}

}  // namespace
}  // namespace quorlane::testing
