// A connection moved between the server's loops while both sides keep
// talking: nothing is lost, doubled or reordered, and the client's loop is
// the new one from then on.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "handler/client.hpp"
#include "handler/hub.hpp"
#include "room/manager.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using Loop = boost::asio::io_context;

std::shared_ptr<handler::Client> onlyClient(handler::Hub& hub) {
  for (int i = 0; i < 500 && hub.clients().size() != 1; ++i) std::this_thread::sleep_for(10ms);
  auto clients = hub.clients();
  return clients.size() == 1 ? clients.front() : nullptr;
}

bool waitForLoop(const handler::Client& client, Loop* loop) {
  for (int i = 0; i < 5000 && client.loop() != loop; ++i) std::this_thread::sleep_for(2ms);
  return client.loop() == loop;
}

// Asks for the move from the client's own loop, as its handlers do.
void moveFromItsLoop(const std::shared_ptr<handler::Client>& client, Loop& target) {
  boost::asio::post(*client->loop(), [client, &target] { client->moveToLoop(target); });
}

TEST(ConnectionMove, MessagesFlowBothWaysAcrossMovesWithNothingLostOrReordered) {
  TestServer server;
  WsClient ws(server.host(), server.port());
  auto client = onlyClient(server.hub());
  ASSERT_TRUE(client);
  Loop* home = client->loop();
  ASSERT_NE(home, nullptr);
  Loop* away = nullptr;
  // The test rooms are spread over the loops in turn.
  for (const char* id : {"TEST3", "TEST4", "TEST5", "TEST6"}) {
    auto room = server.hub().roomMgr->getRoom(id);
    if (room && &server.hub().roomLoop(*room) != home) away = &server.hub().roomLoop(*room);
  }
  ASSERT_NE(away, nullptr) << "the test server runs one loop";

  // Asking for the loop it is on changes nothing.
  moveFromItsLoop(client, *home);
  ws.send("heartbeat");
  EXPECT_EQ(ws.readText(), R"({"type":"heartbeat_ack"})");
  EXPECT_EQ(client->loop(), home);

  // Both directions run until every move is done, and at least this long.
  constexpr int kPushes = 1000;
  constexpr int kMoves = 40;
  std::atomic<bool> stop{false};
  std::atomic<bool> movesDone{false};
  std::atomic<bool> pushesDone{false};
  std::atomic<int> pushed{0};
  std::atomic<int> moves{0};
  // Pushed from a thread of neither loop: every wake-up is posted to the
  // loop the connection is on at that moment, or was a moment ago.
  std::thread pusher([&] {
    for (int i = 0; !stop && (i < kPushes || !movesDone); ++i) {
      while (client->send->size() > 32 && !stop) std::this_thread::yield();
      client->send->push(R"({"payload":{"n":)" + std::to_string(i) + R"(},"type":"seq"})");
      pushed = i + 1;
    }
    pushesDone = true;
  });
  std::thread mover([&] {
    for (int m = 0; m < kMoves && !stop; ++m) {
      Loop* target = client->loop() == home ? away : home;
      moveFromItsLoop(client, *target);
      if (!waitForLoop(*client, target)) break;
      ++moves;
      std::this_thread::sleep_for(1ms);
    }
    movesDone = true;
  });

  int sent = 0;
  int acks = 0;
  int nextSeq = 0;
  // A failed assertion returns from here only: the threads are stopped below.
  auto converse = [&] {
    for (;;) {
      if (!movesDone && sent - acks < 8) {
        ws.send("heartbeat");
        ++sent;
      }
      if (acks == sent && nextSeq == pushed) {
        if (pushesDone && nextSeq == pushed) return;
        std::this_thread::yield();
        continue;
      }
      auto text = ws.readText(5000ms);
      ASSERT_TRUE(text) << "acks " << acks << "/" << sent << ", pushes " << nextSeq << "/" << pushed;
      if (*text == R"({"type":"heartbeat_ack"})") {
        ++acks;
        continue;
      }
      const auto message = util::Json::parse(*text);
      ASSERT_EQ(message["type"], "seq") << *text;
      ASSERT_EQ(message["payload"]["n"], nextSeq);
      ++nextSeq;
    }
  };
  converse();
  stop = true;
  pusher.join();
  mover.join();
  EXPECT_EQ(nextSeq, pushed);
  EXPECT_GE(nextSeq, kPushes);
  EXPECT_EQ(acks, sent);
  EXPECT_EQ(moves.load(), kMoves);
  EXPECT_TRUE(ws.silentFor(100ms));
  EXPECT_FALSE(ws.closed());
}

}  // namespace
}  // namespace quorlane::testing
