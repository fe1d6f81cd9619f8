// The Redis connection on real servers of the test's own: over TLS (with a
// throwaway authority) it carries commands, pipelines and a subscriber's
// messages, comes back after a restart and refuses a server it cannot
// trust; with an ACL user it logs in again on every reconnection.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/link.hpp"
#include "cluster/redis_connection.hpp"
#include "cluster/redis_url.hpp"
#include "support/throwaway_redis.hpp"
#include "util/log.hpp"

namespace quorlane::cluster {
namespace {

using namespace std::chrono_literals;
using quorlane::testing::ThrowawayRedis;
using ::testing::HasSubstr;
using ::testing::Not;

util::Result<std::unique_ptr<RedisConnection>> connectTo(const std::string& text,
                                                         const std::string& caFile = {},
                                                         std::chrono::milliseconds timeout = 2s) {
  auto url = parseRedisUrl(text);
  if (!url.ok()) return url.error();
  url->caFile = caFile;
  return RedisConnection::open(*url, timeout, timeout);
}

// A connection to the plain port of `server`, for setting it up.
std::unique_ptr<RedisConnection> adminOf(const ThrowawayRedis& server) {
  auto conn = connectTo(server.url());
  EXPECT_TRUE(conn.ok()) << conn.error().message;
  return conn.ok() ? std::move(*conn) : nullptr;
}

class RedisTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util::initLogging();
    std::string whyNot;
    server_ = ThrowawayRedis::sharedTls(whyNot);
    if (server_ == nullptr) GTEST_SKIP() << whyNot;
    admin_ = adminOf(*server_);
    ASSERT_TRUE(admin_);
  }

  std::unique_ptr<RedisConnection> open(const std::string& host = "127.0.0.1", int database = 0) {
    auto conn = connectTo(server_->tlsUrl(database, host), server_->caFile());
    EXPECT_TRUE(conn.ok()) << conn.error().message;
    return conn.ok() ? std::move(*conn) : nullptr;
  }

  ThrowawayRedis* server_ = nullptr;
  std::unique_ptr<RedisConnection> admin_;
};

TEST_F(RedisTlsTest, CarriesCommandsAndPipelinesByAddressAndByName) {
  // Values with every byte, and large enough to span many TLS records.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::string large(100'000, 'v');
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto conn = open(host, 2);
    ASSERT_TRUE(conn);
    auto set = conn->command({"SET", "binary " + host, binary});
    ASSERT_TRUE(set.ok()) << set.error().message;
    EXPECT_EQ(set->text, "OK");
    auto got = conn->command({"GET", "binary " + host});
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->text, binary);

    std::vector<Command> batch;
    for (int i = 0; i < 20; ++i)
      batch.push_back({"SET", "large " + std::to_string(i), large + std::to_string(i)});
    for (int i = 0; i < 20; ++i) batch.push_back({"GET", "large " + std::to_string(i)});
    batch.push_back({"INCRBY", "counter " + host, "5"});
    batch.push_back({"LOLWUT-NOT-A-COMMAND"});
    batch.push_back({"PING"});
    std::size_t answered = 0;
    auto replies = conn->pipeline(batch, &answered);
    ASSERT_TRUE(replies.ok()) << replies.error().message;
    ASSERT_EQ(replies->size(), batch.size());
    EXPECT_EQ(answered, batch.size());
    for (int i = 0; i < 20; ++i) EXPECT_EQ((*replies)[20 + i].text, large + std::to_string(i));
    EXPECT_EQ((*replies)[40].integer, 5);
    // Redis's refusal of one command is a reply; the rest still run.
    EXPECT_TRUE((*replies)[41].isError());
    EXPECT_EQ((*replies)[42].text, "PONG");
    EXPECT_TRUE(conn->ok());
  }
}

TEST_F(RedisTlsTest, SubscriberReceivesEveryMessageInOrderAndWakesOnItsDescriptor) {
  auto subscriber = open();
  auto publisher = open();
  ASSERT_TRUE(subscriber && publisher);
  int wake[2];
  ASSERT_EQ(::pipe(wake), 0);

  auto confirmation = subscriber->command({"SUBSCRIBE", "tls channel"});
  ASSERT_TRUE(confirmation.ok()) << confirmation.error().message;
  ASSERT_EQ(confirmation->elements.size(), 3u);
  EXPECT_EQ(confirmation->elements[0].text, "subscribe");

  // Small messages many to a record, then large ones over several.
  std::vector<Command> publishes;
  std::vector<std::string> sent;
  for (int i = 0; i < 300; ++i) {
    sent.push_back(std::to_string(i) + std::string(i < 200 ? 10 : 40'000, 'm'));
    publishes.push_back({"PUBLISH", "tls channel", sent.back()});
  }
  auto published = publisher->pipeline(publishes);
  ASSERT_TRUE(published.ok()) << published.error().message;
  for (const auto& r : *published) EXPECT_EQ(r.integer, 1);

  std::vector<std::string> received;
  while (received.size() < sent.size()) {
    auto reply = subscriber->awaitReply(wake[0]);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    ASSERT_TRUE(reply->has_value());
    const Reply& r = **reply;
    ASSERT_EQ(r.elements.size(), 3u);
    EXPECT_EQ(r.elements[0].text, "message");
    received.push_back(r.elements[2].text);
  }
  EXPECT_EQ(received, sent);

  // Nothing more comes: the descriptor ends the wait, and the connection
  // still works afterwards.
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  auto woken = subscriber->awaitReply(wake[0]);
  ASSERT_TRUE(woken.ok()) << woken.error().message;
  EXPECT_FALSE(woken->has_value());
  EXPECT_TRUE(subscriber->ok());
  char drained;
  ASSERT_EQ(::read(wake[0], &drained, 1), 1);
  ASSERT_TRUE(publisher->command({"PUBLISH", "tls channel", "after the wake"}).ok());
  auto late = subscriber->awaitReply(wake[0]);
  ASSERT_TRUE(late.ok()) << late.error().message;
  ASSERT_TRUE(late->has_value());
  EXPECT_EQ((**late).elements[2].text, "after the wake");
  ::close(wake[0]);
  ::close(wake[1]);
}

TEST_F(RedisTlsTest, ComesBackAfterTheServerRestarts) {
  auto conn = open("localhost", 4);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->command({"SET", "k", "before"}).ok());
  ASSERT_TRUE(server_->restart(100ms));
  admin_ = adminOf(*server_);

  // The restarted server has lost everything, the old connection with it.
  // A write large enough to meet the reset fails: it raises no SIGPIPE.
  auto lost = conn->command({"SET", "k", std::string(8 << 20, 'w')});
  EXPECT_FALSE(lost.ok());
  EXPECT_FALSE(conn->ok());
  auto refused = conn->command({"PING"});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message, HasSubstr("not connected"));

  ASSERT_FALSE(conn->reconnect()) << "reconnect failed";
  EXPECT_TRUE(conn->ok());
  ASSERT_TRUE(conn->command({"SET", "k", "after"}).ok());
  // The database is chosen again on the new connection.
  auto other = connectTo(server_->url(4));
  ASSERT_TRUE(other.ok()) << other.error().message;
  EXPECT_EQ((*other)->command({"GET", "k"})->text, "after");
}

TEST_F(RedisTlsTest, RefusesAServerItCannotTrustWithAClearError) {
  struct Case {
    std::string name, url, caFile, errorPart;
  };
  const Case cases[] = {
      {"another authority", server_->tlsUrl(), server_->otherCaFile(), "not trusted"},
      {"the system's authorities", server_->tlsUrl(), "", "not trusted"},
      {"an address it does not name", server_->tlsUrl(0, "127.0.0.2"), server_->caFile(),
       "IP address mismatch"},
      {"no such CA file", server_->tlsUrl(), "/nonexistent/ca.pem", "cannot read the Redis CA file"},
      {"TLS to the plain port", "rediss://127.0.0.1:" + std::to_string(server_->port()), server_->caFile(),
       "TLS handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connectTo(c.url, c.caFile, 1s);
    ASSERT_FALSE(conn.ok());
    EXPECT_THAT(conn.error().message, HasSubstr(c.errorPart));
  }
  // Plain text to the TLS port connects, but the first command fails (the
  // server hangs up, or says nothing) rather than wait for ever.
  auto plain = connectTo("redis://127.0.0.1:" + std::to_string(server_->tlsPort()), "", 1s);
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  auto ping = (*plain)->command({"PING"});
  ASSERT_FALSE(ping.ok());
  EXPECT_THAT(ping.error().message, HasSubstr("Redis: "));
  EXPECT_FALSE((*plain)->ok());
}

TEST_F(RedisTlsTest, RefusesACertificateForAnotherHostName) {
  auto swap = [&](const std::string& cert, const std::string& key) {
    auto r = admin_->command({"CONFIG", "SET", "tls-cert-file", cert, "tls-key-file", key});
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_FALSE(r->isError()) << r->text;
  };
  swap(server_->elsewhereCertFile(), server_->elsewhereKeyFile());
  auto conn = connectTo(server_->tlsUrl(0, "localhost"), server_->caFile());
  swap(server_->serverCertFile(), server_->serverKeyFile());
  ASSERT_FALSE(conn.ok());
  EXPECT_THAT(conn.error().message, HasSubstr("hostname mismatch"));
  // The same authority's certificate for the right name is taken.
  EXPECT_TRUE(open("localhost"));
}

// A server that takes connections (the kernel does, from its backlog) and
// never says a word: every wait for it must end at its time-out.
TEST(RedisSilentServerTest, EveryWaitEndsAtItsTimeOut) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string at = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  struct Case {
    std::string url, errorPart;
  };
  const Case cases[] = {
      // Connected; the first command waits in vain.
      {"redis://" + at, "Redis: timed out after 300 ms"},
      // AUTH and SELECT are commands too.
      {"redis://u:pass@" + at, "timed out after 300 ms"},
      {"redis://" + at + "/3", "timed out after 300 ms"},
      {"rediss://" + at, "TLS handshake with Redis at " + at + " timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto conn = connectTo(c.url, {}, 300ms);
    std::string error;
    if (conn.ok()) {
      auto ping = (*conn)->command({"PING"});
      ASSERT_FALSE(ping.ok());
      EXPECT_FALSE((*conn)->ok());
      error = ping.error().message;
    } else {
      error = conn.error().message;
    }
    EXPECT_THAT(error, HasSubstr(c.errorPart));
  }
  ::close(listener);
}

// What a link received, filled in on its subscriber thread.
struct Inbox {
  std::mutex mu;
  std::vector<std::string> messages;
  std::vector<std::string> now() {
    std::lock_guard lock(mu);
    return messages;
  }
};

TEST_F(RedisTlsTest, LinksTalkOverTlsWithTheirCaFile) {
  const int database = 5;
  ASSERT_TRUE(open("127.0.0.1", database)->command({"FLUSHDB"}).ok());
  auto openLink = [&](const std::string& id, Inbox& inbox, const std::string& caFile) {
    LinkSettings settings;
    settings.redisUrl = server_->tlsUrl(database, "localhost");
    settings.redisCaFile = caFile;
    settings.instanceId = id;
    settings.record = "record of " + id;
    settings.ttl = 600ms;
    settings.directoryPeriod = 20ms;
    settings.presencePeriod = 50ms;
    settings.secret = "a secret of the tests";
    LinkCallbacks callbacks;
    callbacks.onMessage = [&inbox](std::string_view, std::string_view m) {
      std::lock_guard lock(inbox.mu);
      inbox.messages.emplace_back(m);
    };
    callbacks.directory = [id] { return "rooms of " + id; };
    return Link::open(std::move(settings), std::move(callbacks));
  };
  Inbox a;
  Inbox b;
  auto linkA = openLink("A", a, server_->caFile());
  auto linkB = openLink("B", b, server_->caFile());
  ASSERT_TRUE(linkA.ok()) << linkA.error().message;
  ASSERT_TRUE(linkB.ok()) << linkB.error().message;

  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back("over TLS " + std::to_string(i));
    (*linkA)->send("B", sent.back());
  }
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (b.now().size() < sent.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(b.now(), sent);
  // The directory is read over TLS too.
  std::size_t listed = 0;
  while (listed < 2 && std::chrono::steady_clock::now() < deadline) {
    auto rooms = (*linkB)->readRooms();
    ASSERT_TRUE(rooms.ok()) << rooms.error().message;
    listed = 0;
    for (const auto& e : *rooms) listed += e.value == "rooms of " + e.id ? 1 : 0;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(listed, 2u);

  Inbox c;
  auto refused = openLink("C", c, server_->otherCaFile());
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message, HasSubstr("not trusted"));
}

// An ACL user of its own on either server, plain or TLS.
class RedisAclTest : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr const char* kUser = "quorlane-acl";
  static constexpr const char* kPassword = "right pass:@/";

  void SetUp() override {
    util::initLogging();
    std::string whyNot;
    server_ = GetParam() ? ThrowawayRedis::sharedTls(whyNot) : ThrowawayRedis::shared(whyNot);
    if (server_ == nullptr) GTEST_SKIP() << whyNot;
    admin_ = adminOf(*server_);
    ASSERT_TRUE(admin_);
    auto made = admin_->command(
        {"ACL", "SETUSER", kUser, "reset", "on", std::string(">") + kPassword, "~*", "&*", "+@all"});
    ASSERT_TRUE(made.ok()) << made.error().message;
    ASSERT_FALSE(made->isError()) << made->text;
  }
  void TearDown() override {
    if (admin_) admin_->command({"ACL", "DELUSER", kUser});
  }

  // The server's URL for the database, with `userInfo` ("user:password@").
  std::string url(const std::string& userInfo, int database) const {
    std::string plain = GetParam() ? server_->tlsUrl(database) : server_->url(database);
    std::size_t scheme = plain.find("://") + 3;
    return plain.substr(0, scheme) + userInfo + plain.substr(scheme);
  }
  std::string caFile() const { return GetParam() ? server_->caFile() : std::string{}; }

  ThrowawayRedis* server_ = nullptr;
  std::unique_ptr<RedisConnection> admin_;
};

TEST_P(RedisAclTest, LogsInAsTheUserAgainOnEveryReconnection) {
  auto conn = connectTo(url(std::string(kUser) + ":right%20pass%3A%40%2F@", 6), caFile());
  ASSERT_TRUE(conn.ok()) << conn.error().message;
  auto& c = **conn;
  EXPECT_EQ(c.command({"ACL", "WHOAMI"})->text, kUser);
  ASSERT_TRUE(c.command({"SET", "acl key", "in six"}).ok());

  auto killed = admin_->command({"CLIENT", "KILL", "USER", kUser});
  ASSERT_TRUE(killed.ok());
  ASSERT_EQ(killed->integer, 1);
  EXPECT_FALSE(c.command({"PING"}).ok());
  ASSERT_FALSE(c.reconnect());
  EXPECT_EQ(c.command({"ACL", "WHOAMI"})->text, kUser);
  EXPECT_EQ(c.command({"GET", "acl key"})->text, "in six");
}

TEST_P(RedisAclTest, AWrongPasswordOrUserIsRefusedClearlyWithoutShowingIt) {
  struct Case {
    std::string userInfo;
  };
  const Case cases[] = {
      {std::string(kUser) + ":wrongsecret@"},
      {"nobody-here:wrongsecret@"},
      // The default user has no password to give.
      {":wrongsecret@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userInfo);
    auto conn = connectTo(url(c.userInfo, 0), caFile());
    ASSERT_FALSE(conn.ok());
    EXPECT_THAT(conn.error().message, HasSubstr("refused the login"));
    EXPECT_THAT(conn.error().message, Not(HasSubstr("wrongsecret")));
  }
  // The user's password is a refusal Redis names as such.
  auto wrong = connectTo(url(std::string(kUser) + ":wrongsecret@", 0), caFile());
  ASSERT_FALSE(wrong.ok());
  EXPECT_THAT(wrong.error().message, HasSubstr("WRONGPASS"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, RedisAclTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace quorlane::cluster
