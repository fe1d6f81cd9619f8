#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "handler/client.hpp"
#include "handler/hub.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  TestServer server_;
  std::unique_ptr<WsClient> connect() { return std::make_unique<WsClient>(server_.host(), server_.port()); }

  // The server registers a client right after the handshake; wait for it.
  void waitForOnline(std::size_t n) {
    // Polls up to 200 times at 10 ms, so about two seconds. The assertion below ends only this
    // helper: after a miss the calling test still runs on.
    for (int i = 0; i < 200 && server_.hub().onlineCount() != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server_.hub().onlineCount(), n);
  }
};

TEST_F(ConnectionTest, HeartbeatIsAnsweredByteForByte) {
  auto c = connect();
  c->sendText(R"({"type":"heartbeat"})");
  auto reply = c->readFrame();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->binary);
  EXPECT_EQ(reply->data, R"({"type":"heartbeat_ack"})");
}

TEST_F(ConnectionTest, IgnoredFramesGetNoAnswerAndKeepTheConnection) {
  auto c = connect();
  for (const char* text :
       {R"({"type":5})", R"({"payload":{}})", "[1,2]", "not json at all", R"({"type":"no_such_type"})",
        R"({"type":"heartbeat_ack"})", "", R"("heartbeat")"}) {
    c->sendText(text);
  }
  EXPECT_TRUE(c->silentFor(std::chrono::milliseconds(200)));
  // Shows the connection survived the ignored frames. The ack must be the next text to arrive, and
  // the needless payload does not stop the answer.
  c->sendText(R"({"type":"heartbeat","payload":[1]})");
  EXPECT_EQ(c->readText(), R"({"type":"heartbeat_ack"})");
}

TEST_F(ConnectionTest, ClientIdsHaveTheirFormAndLeaveTheListOnDisconnect) {
  auto a = connect();
  auto b = connect();
  waitForOnline(2);
  auto list = server_.hub().onlineClientsList();
  ASSERT_EQ(list.size(), 2u);
  for (const auto& entry : list) {
    std::string id = entry["id"];
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << id;
    EXPECT_EQ(entry["room_id"], "");
    EXPECT_EQ(entry["username"], "");
  }
  a->close();
  waitForOnline(1);
  b.reset();  // dropped without a close frame
  waitForOnline(0);
  EXPECT_TRUE(server_.hub().onlineClientsList().empty());
}

TEST_F(ConnectionTest, AMessageAndTheEndOfTheStreamReadTogetherAreAnsweredAndTheConnectionGoes) {
  auto c = connect();
  waitForOnline(1);
  auto client = server_.hub().clients().front();
  // The client's loop is held busy until both the message and the FIN are
  // in the socket, so that one read finds both.
  std::promise<void> sent;
  boost::asio::post(*client->loop(), [done = sent.get_future().share()] { done.wait(); });
  c->send("heartbeat");
  c->finishSending();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sent.set_value();
  EXPECT_EQ(c->readText(), R"({"type":"heartbeat_ack"})");
  EXPECT_FALSE(c->readFrame(std::chrono::milliseconds(3000)));
  EXPECT_TRUE(c->closed());
  waitForOnline(0);
}

TEST_F(ConnectionTest, OversizedMessageClosesOnlyThatConnection) {
  auto big = connect();
  auto other = connect();
  waitForOnline(2);
  // One byte over the default bound for text.
  big->sendText(std::string(64 * 1024 + 1, ' '));
  // The server refuses the frame and closes ("message too big"); reading
  // ends without a frame.
  EXPECT_FALSE(big->readFrame(std::chrono::milliseconds(5000)));
  EXPECT_TRUE(big->closed());
  EXPECT_EQ(big->closeCode(), 1009);
  waitForOnline(1);
  other->send("heartbeat");
  EXPECT_EQ(other->readText(), R"({"type":"heartbeat_ack"})");
}

TEST_F(ConnectionTest, AnEndedClientGetsWhatWasQueuedThenTheCloseAndIsNotHeardAnyMore) {
  auto c = connect();
  waitForOnline(1);
  std::string id = server_.hub().onlineClientsList()[0]["id"];
  auto client = server_.hub().findClient(id);
  ASSERT_TRUE(client);
  server_.hub().sendTo(*client, "error", {{"message", "last words"}});
  client->end(4001);
  // Nothing pushed after the end goes out.
  server_.hub().sendTo(*client, "error", {{"message", "too late"}});
  EXPECT_EQ(c->readText(), R"({"payload":{"message":"last words"},"type":"error"})");
  EXPECT_FALSE(c->readFrame(std::chrono::milliseconds(3000)));
  EXPECT_TRUE(c->closed());
  EXPECT_EQ(c->closeCode(), 4001);
  waitForOnline(0);
}

TEST_F(ConnectionTest, ManyHeartbeatsAreAnsweredInOrderOfArrival) {
  auto c = connect();
  // All 100 go out before the first read, so replies have to queue up; `i` tells how many had come
  // back at a failure.
  for (int i = 0; i < 100; ++i) c->send("heartbeat");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c->readText(), R"({"type":"heartbeat_ack"})") << i;
}

}  // namespace
}  // namespace quorlane::testing
