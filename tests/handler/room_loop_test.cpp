// A room's members and its match share one event loop: whoever sits down
// is moved to the room's loop, and what the room hears is then sent without
// waking another thread.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "handler/client.hpp"
#include "handler/match.hpp"
#include "metrics/counters.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

struct Player {
  std::unique_ptr<WsClient> ws;
  // The server's side of the connection.
  std::shared_ptr<handler::Client> server;
};

class RoomLoopTest : public ::testing::Test {
 protected:
  static handler::Timings timings() {
    handler::Timings t = fastTimings();
    t.turnTimeout = std::chrono::milliseconds(60000);  // nothing moves a human but the test
    return t;
  }
  TestServer server_{timings()};
  handler::Hub& hub() { return server_.hub(); }

  // A new connection, with the hub's client for it; `receiveBufferBytes`
  // as WsClient takes it.
  Player connect(int receiveBufferBytes = 0) {
    std::set<std::string> before;
    for (const auto& c : hub().clients()) before.insert(c->id);
    Player p{std::make_unique<WsClient>(server_.host(), server_.port(), "/ws", receiveBufferBytes), nullptr};
    settle(*p.ws);
    for (const auto& c : hub().clients()) {
      if (!before.contains(c->id)) p.server = c;
    }
    EXPECT_NE(p.server, nullptr);
    return p;
  }

  // A connection on another loop than `other`'s (the server takes
  // connections on its loops in turn).
  Player connectAwayFrom(const Player& other, int receiveBufferBytes = 0) {
    for (int i = 0; i < 4; ++i) {
      Player p = connect(receiveBufferBytes);
      if (p.server->loop() != other.server->loop()) return p;
    }
    ADD_FAILURE() << "every connection landed on one loop";
    return connect(receiveBufferBytes);
  }

  // A round trip: whatever the connection's earlier messages set off on
  // the server (a move among them) is done when it returns.
  static void settle(WsClient& c) {
    c.send("heartbeat");
    c.readUntil("heartbeat_ack");
  }

  std::string createRoom(Player& host) {
    host.ws->send("create_room", {{"nickname", "host"}, {"max_players", 6}});
    std::string id = host.ws->readUntil("room_created")["payload"]["room_id"];
    host.ws->readUntil("room_state");
    return id;
  }

  boost::asio::io_context* loopOfRoom(const std::string& roomID) {
    auto room = hub().roomMgr->getRoom(roomID);
    EXPECT_NE(room, nullptr) << roomID;
    return room ? &hub().roomLoop(*room) : nullptr;
  }

  boost::asio::io_context* loopOfMatch(const std::string& roomID) {
    auto m = hub().findMatch(roomID);
    EXPECT_NE(m, nullptr) << roomID;
    return m ? &m->home.get_inner_executor().context() : nullptr;
  }

  static std::uint64_t crossLoopWakes() { return metrics::totals()[metrics::Event::CrossLoopWake]; }
};

// Created, joined from the other loop and dealt: everyone is where the
// creator was, and so is the match.
TEST_F(RoomLoopTest, MembersAndTheMatchAreOnTheCreatorsLoop) {
  Player host = connect();
  auto* own = host.server->loop();
  std::string roomID = createRoom(host);
  Player guests[] = {connectAwayFrom(host), connect()};
  for (auto& guest : guests) {
    guest.ws->send("join_room", {{"room_id", roomID}, {"nickname", "guest"}});
    guest.ws->readUntil("room_joined");
    settle(*guest.ws);
  }
  host.ws->send("start_game");
  host.ws->readUntil("game_start");
  EXPECT_EQ(loopOfRoom(roomID), own);
  EXPECT_EQ(host.server->loop(), own);
  for (const auto& guest : guests) EXPECT_EQ(guest.server->loop(), own);
  EXPECT_EQ(loopOfMatch(roomID), own);
}

// A test room, which no connection opened, has a loop of its own: a player
// from the other loop moves there, and its match is dealt there. A bot room
// is served where its maker is: nobody moves.
TEST_F(RoomLoopTest, TestRoomsHaveTheirOwnLoopAndBotRoomsTheirMakers) {
  auto* testRoomLoop = loopOfRoom("TEST3");
  Player first = connect();
  Player player = first.server->loop() != testRoomLoop ? std::move(first) : connectAwayFrom(first);
  ASSERT_NE(player.server->loop(), testRoomLoop);
  player.ws->send("join_room", {{"room_id", "TEST3"}, {"nickname", "p"}});
  player.ws->readUntil("room_joined");
  player.ws->send("start_game");
  player.ws->readUntil("game_start");
  settle(*player.ws);
  EXPECT_EQ(player.server->loop(), testRoomLoop);
  EXPECT_EQ(loopOfMatch("TEST3"), testRoomLoop);

  Player maker = connectAwayFrom(player);
  auto* own = maker.server->loop();
  maker.ws->send("create_bot_room", {{"player_count", 3}});
  std::string roomID = maker.ws->readUntil("room_joined")["payload"]["room_id"];
  maker.ws->send("start_game");
  maker.ws->readUntil("game_start");
  settle(*maker.ws);
  EXPECT_EQ(maker.server->loop(), own);
  EXPECT_EQ(loopOfRoom(roomID), own);
  EXPECT_EQ(loopOfMatch(roomID), own);
}

// A player back in a running match from a connection on the other loop
// moves to the match's loop.
TEST_F(RoomLoopTest, ARejoiningPlayerMovesToTheMatchsLoop) {
  Player host = connect();
  std::string roomID = createRoom(host);
  Player seated = connect();
  seated.ws->send("register", {{"username", "mover"}, {"password", "secret1"}, {"nickname", "mover"}});
  seated.ws->readUntil("register_result");
  seated.ws->send("login", {{"username", "mover"}, {"password", "secret1"}});
  seated.ws->readUntil("login_result");
  seated.ws->send("join_room", {{"room_id", roomID}, {"nickname", "mover"}});
  seated.ws->readUntil("room_joined");
  Player third = connect();
  third.ws->send("join_room", {{"room_id", roomID}, {"nickname", "third"}});
  third.ws->readUntil("room_joined");
  host.ws->send("start_game");
  host.ws->readUntil("game_start");
  auto* loop = loopOfMatch(roomID);
  ASSERT_EQ(loop, loopOfRoom(roomID));
  seated.ws.reset();
  host.ws->readUntil("player_disconnected");

  Player back = connectAwayFrom(host);
  back.ws->send("login", {{"username", "mover"}, {"password", "secret1"}});
  auto login = back.ws->readUntil("login_result");
  ASSERT_EQ(login["payload"]["active_room"], roomID);
  back.ws->send("rejoin_room", {{"room_id", roomID}, {"player_id", login["payload"]["active_player_id"]}});
  ASSERT_EQ(back.ws->readUntil("rejoin_result")["payload"]["success"], true);
  settle(*back.ws);
  EXPECT_EQ(back.server->loop(), loop);
}

// Chat sent by the mover right behind its join, and by a member while the
// join is under way: every line reaches both, in the order it was sent.
// Once both are on the room's loop, a round of chat wakes no other thread.
TEST_F(RoomLoopTest, ChatAcrossAMoveLosesNothingAndThenStaysOnOneLoop) {
  constexpr int kLines = 60;
  Player host = connect();
  std::string roomID = createRoom(host);
  Player mover = connectAwayFrom(host);

  std::thread hostTalks([&] {
    for (int i = 0; i < kLines; ++i) host.ws->send("send_chat", {{"text", "h" + std::to_string(i)}});
  });
  mover.ws->send("join_room", {{"room_id", roomID}, {"nickname", "mover"}});
  for (int i = 0; i < kLines; ++i) mover.ws->send("send_chat", {{"text", "m" + std::to_string(i)}});
  hostTalks.join();

  // Reads until the mover's lines and the host's up to `lastHostLine` are
  // in; each sender's lines come in order, and the host's without a gap
  // from the first one heard (all of them, for the host).
  auto readChat = [&](WsClient& c, int lastHostLine, bool everyHostLine) {
    int nextMover = 0, nextHost = everyHostLine ? 0 : -1;
    while (nextMover < kLines || nextHost <= lastHostLine) {
      std::string text = c.readUntil("chat")["payload"]["text"];
      const int n = std::stoi(text.substr(1));
      if (text[0] == 'm') {
        ASSERT_EQ(n, nextMover) << text;
        ++nextMover;
      } else {
        if (nextHost >= 0) {
          ASSERT_EQ(n, nextHost) << text;
        }
        nextHost = n + 1;
      }
    }
  };
  readChat(*host.ws, kLines - 1, true);
  // Sent once the mover is surely seated: the mover's last line to hear.
  host.ws->send("send_chat", {{"text", "h" + std::to_string(kLines)}});
  readChat(*mover.ws, kLines, false);
  host.ws->readUntil("chat");
  settle(*host.ws);
  settle(*mover.ws);
  ASSERT_EQ(mover.server->loop(), host.server->loop());

  const auto before = crossLoopWakes();
  host.ws->send("send_chat", {{"text", "h"}});
  mover.ws->send("send_chat", {{"text", "m"}});
  for (auto* c : {host.ws.get(), mover.ws.get()}) {
    std::set<std::string> heard;
    while (heard.size() < 2) heard.insert(c->readUntil("chat")["payload"]["text"].get<std::string>());
  }
  EXPECT_EQ(crossLoopWakes(), before);
}

// A join while the server's writes to the joiner back up (it does not
// read): the move waits for them, and nothing queued before or after it is
// lost.
TEST_F(RoomLoopTest, AMoveWaitsForABlockedWriteAndLosesNothing) {
  constexpr int kLines = 150;
  Player talker = connect();
  std::string busyRoom = createRoom(talker);
  Player host = connectAwayFrom(talker);
  std::string roomID = createRoom(host);
  Player slow = connect(4096);
  slow.ws->send("join_room", {{"room_id", busyRoom}, {"nickname", "slow"}});
  slow.ws->readUntil("room_joined");
  settle(*slow.ws);
  ASSERT_NE(slow.server->loop(), host.server->loop());

  const std::string padding(400, 'x');
  for (int i = 0; i < kLines; ++i) talker.ws->send("send_chat", {{"text", std::to_string(i) + padding}});
  // The last line is sent to the slow reader when the talker has it back.
  for (int i = 0; i < kLines; ++i) talker.ws->readUntil("chat");
  slow.ws->send("join_room", {{"room_id", roomID}, {"nickname", "slow"}});
  host.ws->readUntil("room_state");  // the slow one has its seat
  host.ws->send("send_chat", {{"text", "after"}});

  for (int i = 0; i < kLines; ++i) {
    std::string text = slow.ws->readUntil("chat")["payload"]["text"];
    ASSERT_EQ(text, std::to_string(i) + padding);
  }
  slow.ws->readUntil("room_joined");
  EXPECT_EQ(slow.ws->readUntil("chat")["payload"]["text"], "after");
  settle(*slow.ws);
  EXPECT_EQ(slow.server->loop(), loopOfRoom(roomID));
  EXPECT_EQ(slow.server->loop(), host.server->loop());
}

}  // namespace
}  // namespace quorlane::testing
