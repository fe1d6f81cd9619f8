// Many connections acting on the same room or match at once. These run in
// every build; under ThreadSanitizer they are the ones that reach the locks
// between connections, matches, timers and the room registry.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/scripted_player.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;
using namespace std::chrono_literals;

template <class Done>
bool waitFor(Done done, std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(Churn, ClientsJoiningChattingAndLeavingOneRoomLeaveItWhole) {
  TestServer server;
  WsClient host(server.host(), server.port());
  host.send("create_room", {{"nickname", "host"}, {"max_players", 6}});
  Json created = host.readUntil("room_created")["payload"];
  std::string roomID = created["room_id"];

  constexpr int kThreads = 4;
  constexpr int kRounds = 12;
  std::atomic<int> joins{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        WsClient c(server.host(), server.port());
        c.send("join_room", {{"room_id", roomID}, {"nickname", "g" + std::to_string(t)}});
        Json reply;
        do {
          reply = c.readJson();
        } while (reply.is_object() && reply["type"] != "room_joined" && reply["type"] != "error");
        if (reply["type"] != "room_joined") continue;  // the room was full at that moment
        ++joins;
        c.send("send_chat", {{"text", "hello " + std::to_string(round)}});
        // Half the guests leave politely, the others just vanish.
        if (round % 2 == 0) c.send("leave_room");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GT(joins.load(), 0);

  ASSERT_TRUE(waitFor([&] { return server.hub().onlineCount() == 1; }));
  auto room = server.hub().roomMgr->getRoom(roomID);
  ASSERT_NE(room, nullptr);
  // A connection leaves the online table before its seat is given up: wait
  // for the seats too (a seat never given up still fails below).
  waitFor([&] {
    std::shared_lock lock(room->mu);
    return room->players.size() == 1;
  });
  {
    std::shared_lock lock(room->mu);
    EXPECT_EQ(room->players.size(), 1u);
    ASSERT_EQ(room->playerOrder.size(), 1u);
    EXPECT_TRUE(room->players.contains(room->playerOrder[0]));
  }
  // The host's connection went through all of it and still answers.
  host.send("send_chat", {{"text", "still here"}});
  for (int i = 0; i < 500; ++i) {
    Json msg = host.readUntil("chat");
    if (!msg.is_object() || msg["payload"]["text"] == "still here") {
      EXPECT_EQ(msg["payload"]["text"], "still here");
      break;
    }
  }
}

// One match hit from every side at once: a player making moves and
// answering prompts, a player sending moves out of turn and nonsense, and a
// player who keeps dropping out, being taken over and coming back, while the
// turn timer and the bot pacing run. The match must still reach its end for
// everybody, and leave nothing behind.
TEST(Churn, MatchUnderMovesTimeoutsTakeoversAndRejoinsRunsToItsEnd) {
  handler::Timings t = fastTimings();
  t.botTurnDelay = 2ms;
  t.botResponseDelay = 2ms;
  t.turnTimeout = 30ms;
  t.takeoverDelay = 40ms;
  TestServer server(t);

  auto login = [&](WsClient& c, const std::string& name) {
    c.send("register", {{"username", name}, {"password", "secret1"}, {"nickname", name}});
    c.readUntil("register_result");
    c.send("login", {{"username", name}, {"password", "secret1"}});
    return c.readUntil("login_result")["payload"];
  };

  WsClient player(server.host(), server.port());
  WsClient pest(server.host(), server.port());
  auto flaky = std::make_unique<WsClient>(server.host(), server.port());
  login(*flaky, "flaky");
  player.send("create_room", {{"nickname", "player"}, {"max_players", 3}});
  std::string roomID = player.readUntil("room_created")["payload"]["room_id"];
  for (WsClient* c : {&pest, flaky.get()}) {
    c->send("join_room", {{"room_id", roomID}, {"nickname", "x"}});
    c->readUntil("room_joined");
  }
  player.send("start_game");
  player.readUntil("game_start");

  std::atomic<bool> over{false};
  std::atomic<int> rejoins{0};
  // The pest: random moves in and out of turn, and answers to prompts.
  std::thread pestThread([&] {
    std::mt19937 rng(7);
    const char* actions[] = {"skill", "harmony", "challenge", "nonsense"};
    while (!over) {
      auto text = pest.readText(50ms);
      if (!text) {
        if (pest.closed()) return;
        continue;
      }
      Json msg = util::decode(*text);
      if (msg["type"] == "game_end") return;
      if (msg["type"] != "state_snapshot") continue;
      const Json& v = msg["payload"];
      if (v.contains("hand_cards") && v["hand_cards"].is_array() && !v["hand_cards"].empty()) {
        pest.send("select_card", {{"card_uid", v["hand_cards"][rng() % v["hand_cards"].size()]["uid"]}});
      }
      pest.send("confirm_action", {{"action", actions[rng() % 4]}, {"target_id", v["your_player_id"]}});
      pest.send("effect_response", {{"card_uid", "c_999"}, {"player_id", "nobody"}});
      playWhenMyTurn(pest, msg, &server, roomID);
    }
  });
  // The flaky player: drops out, is taken over, comes back, drops again.
  std::thread flakyThread([&] {
    std::mt19937 rng(11);
    // The first absence is the shortest: a match of fast bots can be over
    // within a few of the longer ones, before anybody came back.
    bool first = true;
    while (!over) {
      flaky.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(first ? 0 : rng() % 80));
      first = false;
      flaky = std::make_unique<WsClient>(server.host(), server.port());
      Json reply = login(*flaky, "flaky");
      if (!reply["active_room"].is_string()) return;  // the match is over
      flaky->send("rejoin_room",
                  {{"room_id", reply["active_room"]}, {"player_id", reply["active_player_id"]}});
      // Stays a little after the match is back: the rejoin's replies, a few moves.
      for (int i = 0; i < 12 && !over; ++i) {
        auto text = flaky->readText(50ms);
        if (!text) continue;
        Json msg = util::decode(*text);
        if (msg["type"] == "rejoin_result") ++rejoins;
        playWhenMyTurn(*flaky, msg, &server, roomID);
      }
    }
  });

  bool ended = false;
  auto until = std::chrono::steady_clock::now() + 90s;
  while (!ended && std::chrono::steady_clock::now() < until) {
    auto text = player.readText(200ms);
    if (!text) continue;
    Json msg = util::decode(*text);
    if (msg["type"] == "game_end") ended = true;
    if (msg["type"] == "state_snapshot") playWhenMyTurn(player, msg, &server, roomID);
  }
  over = true;
  pestThread.join();
  flakyThread.join();
  EXPECT_TRUE(ended) << "the match never ended";
  EXPECT_GT(rejoins.load(), 0);
  EXPECT_TRUE(waitFor([&] { return server.hub().findMatch(roomID) == nullptr; }));
  auto room = server.hub().roomMgr->getRoom(roomID);
  ASSERT_NE(room, nullptr);
  std::shared_lock lock(room->mu);
  EXPECT_EQ(room->state, room::RoomState::Waiting);
}

// Players vanish at different points of one match: in the middle of a frame,
// right after being asked to answer a card's effect, and right after their
// own move while the bots are still answering. Those who stay see the match
// to its end.
TEST(Churn, PlayersVanishingAtAnyPointLeaveAMatchThatStillEnds) {
  handler::Timings t = fastTimings();
  t.turnTimeout = 50ms;
  TestServer server(t);
  WsClient stay(server.host(), server.port());
  stay.send("create_room", {{"nickname", "stay"}, {"max_players", 6}});
  std::string roomID = stay.readUntil("room_created")["payload"]["room_id"];

  enum class Vanish { MidFrame, WhenAsked, AfterOwnMove };
  struct Leaver {
    std::unique_ptr<WsClient> ws;
    Vanish how;
    int patience;  // snapshots seen before leaving anyway
  };
  std::vector<Leaver> leavers;
  std::mt19937 rng(std::random_device{}());
  for (Vanish how :
       {Vanish::MidFrame, Vanish::WhenAsked, Vanish::AfterOwnMove, Vanish::WhenAsked, Vanish::AfterOwnMove}) {
    auto ws = std::make_unique<WsClient>(server.host(), server.port());
    ws->send("join_room", {{"room_id", roomID}, {"nickname", "leaver"}});
    ws->readUntil("room_joined");
    leavers.push_back({std::move(ws), how, static_cast<int>(rng() % 12)});
  }
  stay.send("start_game");
  stay.readUntil("game_start");

  std::vector<std::thread> threads;
  for (auto& l : leavers) {
    threads.emplace_back([&server, &roomID, &l] {
      int seen = 0;
      while (auto text = l.ws->readText(2000ms)) {
        Json msg = util::decode(*text);
        if (msg["type"] != "state_snapshot") continue;
        const Json& v = msg["payload"];
        bool asked = v.contains("effect") && v["effect"].value("needs_response", false);
        bool myTurn = v["current_turn"] == v["your_player_id"] && !v.contains("effect");
        if (l.how == Vanish::WhenAsked && asked) break;
        if (l.how == Vanish::AfterOwnMove && myTurn) {
          playWhenMyTurn(*l.ws, msg, &server, roomID);
          break;
        }
        if (++seen > l.patience) break;
        playWhenMyTurn(*l.ws, msg, &server, roomID);
      }
      if (l.how == Vanish::MidFrame) {
        // A masked text frame announcing 100 bytes, of which only 3 arrive.
        l.ws->sendRawBytes(std::string("\x81\xe4\x01\x02\x03\x04{\"t", 9));
      }
      l.ws.reset();
    });
  }

  bool ended = false;
  auto until = std::chrono::steady_clock::now() + 90s;
  while (!ended && std::chrono::steady_clock::now() < until) {
    auto text = stay.readText(200ms);
    if (!text) continue;
    Json msg = util::decode(*text);
    if (msg["type"] == "game_end") ended = true;
    playWhenMyTurn(stay, msg, &server, roomID);
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(ended) << "the match never ended";
  EXPECT_TRUE(waitFor([&] { return server.hub().findMatch(roomID) == nullptr; }));
}

}  // namespace
}  // namespace quorlane::testing
