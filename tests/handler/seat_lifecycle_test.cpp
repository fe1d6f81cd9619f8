// Every seat, room and match comes to an end: seats given up when their
// client moves on, seats of players who are away for good, and matches
// nobody can see any more.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <thread>

#include "handler/presence.hpp"
#include "support/scripted_player.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;
using namespace std::chrono_literals;

std::unique_ptr<WsClient> connectClient(TestServer& server) {
  return std::make_unique<WsClient>(server.host(), server.port());
}

std::unique_ptr<WsClient> loggedIn(TestServer& server, const std::string& name) {
  auto c = connectClient(server);
  c->send("register", {{"username", name}, {"password", "secret1"}, {"nickname", name}});
  c->readUntil("register_result");
  c->send("login", {{"username", name}, {"password", "secret1"}});
  EXPECT_EQ(c->readUntil("login_result")["payload"]["success"], true);
  return c;
}

// Polls `done` for up to `limit`; true once it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::size_t humanSeats(const room::Room& room) {
  std::shared_lock lock(room.mu);
  std::size_t n = 0;
  for (const auto& [id, seat] : room.players) n += seat.isBot ? 0 : 1;
  return n;
}

TEST(SeatLifecycle, CreatingRoomsOverAndOverLeavesOneRoom) {
  TestServer server;
  auto c = connectClient(server);
  std::size_t before = server.hub().roomMgr->roomCount();
  constexpr int kCreates = 2000;
  std::string last;
  for (int i = 0; i < kCreates; ++i) {
    c->send("create_room", {{"nickname", "n"}});
    last = c->readUntil("room_created")["payload"]["room_id"];
  }
  EXPECT_EQ(server.hub().roomMgr->roomCount(), before + 1);
  ASSERT_NE(server.hub().roomMgr->getRoom(last), nullptr);
  // A bot room, too, is the one seat the client then holds.
  c->send("create_bot_room", {{"player_count", 3}});
  std::string botRoom = c->readUntil("room_joined")["payload"]["room_id"];
  EXPECT_EQ(server.hub().roomMgr->getRoom(last), nullptr);
  EXPECT_EQ(server.hub().roomMgr->roomCount(), before + 1);
  c->send("join_room", {{"room_id", "TEST4"}});
  c->readUntil("room_joined");
  EXPECT_EQ(server.hub().roomMgr->getRoom(botRoom), nullptr);
  EXPECT_EQ(server.hub().roomMgr->roomCount(), before);
}

TEST(SeatLifecycle, JoiningElsewhereTellsTheOldRoomAndPassesTheHostOn) {
  TestServer server;
  auto host = connectClient(server);
  auto guest = connectClient(server);
  host->send("create_room", {{"nickname", "H"}});
  std::string roomID = host->readUntil("room_created")["payload"]["room_id"];
  guest->send("join_room", {{"room_id", roomID}, {"nickname", "G"}});
  guest->readUntil("room_state");

  // A refused join moves nobody.
  host->send("join_room", {{"room_id", "NOSUCH"}});
  host->readUntil("error");
  EXPECT_EQ(humanSeats(*server.hub().roomMgr->getRoom(roomID)), 2u);

  host->send("join_room", {{"room_id", "TEST5"}});
  host->readUntil("room_joined");
  Json state = guest->readUntil("room_state")["payload"];
  ASSERT_EQ(state["players"].size(), 1u) << state.dump();
  EXPECT_EQ(state["players"][0]["nickname"], "G");
  EXPECT_EQ(state["players"][0]["is_host"], true);
  // The host of the test room hears nothing more of the old room.
  for (int i = 0; i < 5; ++i) {
    auto text = host->readText(100ms);
    if (!text) break;
    EXPECT_EQ(util::decode(*text)["payload"].value("room_id", "TEST5"), "TEST5") << *text;
  }
}

// A logged-in player who drops out of a match and never comes back: once
// the bot logic has taken the seat over, the match's end releases it, so a
// bot room goes and a test room is left to its bots, ready for the next one.
TEST(SeatLifecycle, TakenOverSeatIsReleasedWhenTheMatchEnds) {
  handler::Timings t = fastTimings();
  t.takeoverDelay = 50ms;
  t.turnTimeout = 50ms;
  TestServer server(t);
  for (std::string roomKind : {"bot room", "TEST3"}) {
    auto c = loggedIn(server, roomKind == "TEST3" ? "leaver3" : "leaverb");
    std::string roomID = roomKind;
    if (roomKind == "bot room") {
      c->send("create_bot_room", {{"player_count", 3}});
      roomID = c->readUntil("room_joined")["payload"]["room_id"];
    } else {
      c->send("join_room", {{"room_id", roomID}});
      c->readUntil("room_joined");
    }
    c->send("start_game");
    c->readUntil("game_start");
    c.reset();
    auto& rooms = *server.hub().roomMgr;
    ASSERT_TRUE(eventually([&] { return server.hub().findMatch(roomID) == nullptr; }, 30s)) << roomKind;
    if (roomKind == "bot room") {
      EXPECT_TRUE(eventually([&] { return rooms.getRoom(roomID) == nullptr; }));
    } else {
      auto room = rooms.getRoom(roomID);
      ASSERT_NE(room, nullptr);
      EXPECT_TRUE(eventually([&] { return humanSeats(*room) == 0; }));
      auto next = connectClient(server);
      next->send("join_room", {{"room_id", roomID}});
      EXPECT_EQ(next->readUntil("room_state")["payload"]["players"].size(), 3u);
    }
  }
}

// A player whose match ends while they are away keeps the seat for the rest
// of their grace period: back in time, they find it; not back, it goes.
TEST(SeatLifecycle, SeatOutlivesTheMatchForTheGracePeriodOnly) {
  handler::Timings t = fastTimings();
  t.takeoverDelay = 4000ms;
  t.turnTimeout = 20ms;
  TestServer server(t);
  auto& rooms = *server.hub().roomMgr;
  for (bool comesBack : {false, true}) {
    std::string name = comesBack ? "returner" : "stayer";
    auto c = loggedIn(server, name);
    c->send("create_bot_room", {{"player_count", 3}});
    std::string roomID = c->readUntil("room_joined")["payload"]["room_id"];
    std::string seatID = c->readUntil("room_state")["payload"]["your_player_id"];
    c->send("start_game");
    c->readUntil("game_start");
    auto dropped = std::chrono::steady_clock::now();
    c.reset();
    ASSERT_TRUE(eventually([&] { return server.hub().findMatch(roomID) == nullptr; }, 30s));
    if (std::chrono::steady_clock::now() - dropped > 3s)
      GTEST_SKIP() << "the match outlasted the grace period";
    ASSERT_NE(rooms.getRoom(roomID), nullptr) << "released before its grace period ended";
    if (comesBack) {
      auto back = loggedIn(server, name);
      back->send("rejoin_room", {{"room_id", roomID}, {"player_id", seatID}});
      EXPECT_EQ(back->readUntil("rejoin_result")["payload"]["success"], true);
      std::this_thread::sleep_until(dropped + t.takeoverDelay + 500ms);
      EXPECT_NE(rooms.getRoom(roomID), nullptr) << "a returned player lost the seat";
    } else {
      EXPECT_TRUE(eventually([&] { return rooms.getRoom(roomID) == nullptr; }));
    }
  }
}

TEST(SeatLifecycle, MatchOfATestRoomEndsWithItsLastHuman) {
  handler::Timings t = fastTimings();
  t.turnTimeout = 50ms;
  TestServer server(t);
  auto a = connectClient(server);
  a->send("join_room", {{"room_id", "TEST3"}});
  a->readUntil("room_joined");
  a->send("start_game");
  a->readUntil("game_start");
  a->send("leave_room");
  a->readUntil("room_left");
  EXPECT_EQ(server.hub().findMatch("TEST3"), nullptr);

  // The next player finds a waiting room and hears nothing of the old match.
  auto b = connectClient(server);
  b->send("join_room", {{"room_id", "TEST3"}});
  b->readUntil("room_joined");
  EXPECT_EQ(b->readUntil("room_state")["payload"]["state"], "waiting");
  auto deadline = std::chrono::steady_clock::now() + 600ms;
  while (std::chrono::steady_clock::now() < deadline) {
    auto text = b->readText(50ms);
    if (!text) continue;
    std::string type = util::decode(*text)["type"];
    EXPECT_EQ(type, "room_state") << *text;
  }
}

TEST(RoomStateBroadcast, EveryRecipientFindsItselfInThePlayers) {
  TestServer server([](app::Options& o) { o.fieldLimits.roomSeatsMax = 64; });
  auto host = connectClient(server);
  host->send("create_room", {{"nickname", "H"}, {"max_players", 64}});
  std::string roomID = host->readUntil("room_created")["payload"]["room_id"];
  constexpr int kJoiners = 24;
  std::vector<std::unique_ptr<WsClient>> joiners;
  for (int i = 0; i < kJoiners; ++i) joiners.push_back(connectClient(server));
  // All join at once, so that seats are taken while states are being sent.
  std::vector<std::thread> threads;
  for (auto& j : joiners) {
    threads.emplace_back([&j, &roomID] { j->send("join_room", {{"room_id", roomID}, {"nickname", "J"}}); });
  }
  for (auto& th : threads) th.join();
  int states = 0;
  for (auto& j : joiners) {
    while (auto text = j->readText(100ms)) {
      Json msg = util::decode(*text);
      if (msg["type"] != "room_state") continue;
      ++states;
      bool listed = false;
      for (const auto& p : msg["payload"]["players"])
        listed = listed || p["player_id"] == msg["payload"]["your_player_id"];
      EXPECT_TRUE(listed) << *text;
    }
  }
  EXPECT_GE(states, kJoiners);
}

// Prompts that wait for a connected human: an exchange started by the
// class monitor of `casterID`, who has already named `firstID` and
// `secondID`; it now asks `firstID` for a card. The match's turn number
// moves on, so that no timer armed before applies to this turn.
void openExchange(TestServer& server, const std::string& roomID, const std::string& casterID,
                  const std::string& firstID, const std::string& secondID, bool casterAnswers) {
  auto m = server.hub().findMatch(roomID);
  ASSERT_NE(m, nullptr);
  {
    std::lock_guard lock(m->mu);
    game::Engine& e = *m->engine;
    std::string uid = giveCardAndTurn(e, game::kClassMonitor, casterID);
    ASSERT_FALSE(uid.empty());
    ++e.turnID;
    ASSERT_FALSE(e.selectCard(casterID, uid).has_value());
    ASSERT_FALSE(e.confirmAction(casterID, "skill", "").has_value());
    if (!casterAnswers) {
      ASSERT_FALSE(e.handleEffectResponse(casterID, {{"player_id", firstID}}).has_value());
      ASSERT_FALSE(e.handleEffectResponse(casterID, {{"player_id", secondID}}).has_value());
      e.getPlayer(casterID)->botControlled = true;
    }
    handler::broadcastSnapshots(server.hub(), *m);
  }
  handler::pokeMatch(server.hub(), roomID);
}

struct ThreeHumans {
  std::unique_ptr<WsClient> caster, first, second;
  std::string roomID, casterID, firstID, secondID;
};

ThreeHumans startThreeHumans(TestServer& server) {
  ThreeHumans h{connectClient(server), connectClient(server), connectClient(server)};
  h.caster->send("create_room", {{"nickname", "C"}, {"max_players", 3}});
  h.roomID = h.caster->readUntil("room_created")["payload"]["room_id"];
  h.first->send("join_room", {{"room_id", h.roomID}, {"nickname", "D"}});
  h.second->send("join_room", {{"room_id", h.roomID}, {"nickname", "E"}});
  h.first->readUntil("room_joined");
  h.second->readUntil("room_joined");
  h.caster->send("start_game");
  h.casterID = h.caster->readUntil("game_start")["payload"]["your_player_id"];
  h.firstID = h.first->readUntil("game_start")["payload"]["your_player_id"];
  h.secondID = h.second->readUntil("game_start")["payload"]["your_player_id"];
  return h;
}

// Reads `c`'s log lines until `text` arrives; false when it does not.
bool readLogLine(WsClient& c, const std::string& text, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto msg = c.readText(100ms);
    if (msg && util::decode(*msg)["payload"].value("text", "") == text) return true;
  }
  return false;
}

TEST(PromptTimeout, AHumanWhoNeverAnswersIsAnsweredForAndTheMatchGoesOn) {
  handler::Timings t = fastTimings();
  t.turnTimeout = 300ms;
  TestServer server(t);
  auto h = startThreeHumans(server);
  // The caster is played by the bot logic, so no turn time-out is involved:
  // only the prompt's own.
  openExchange(server, h.roomID, h.casterID, h.firstID, h.secondID, /*casterAnswers=*/false);
  ASSERT_TRUE(readLogLine(*h.second, "D 超时，自动选择"));
  // The exchange moved on to the second player, who answers for themselves.
  Json prompt = readPrompt(*h.second);
  ASSERT_TRUE(prompt.is_object());
  EXPECT_EQ(prompt["effect"]["choice_type"], "select_card_from_hand");
}

// The caster has played and the turn waits for the two chosen players in
// turn: each time-out names the one it waited for, never the caster, and
// the room is told whom each clock runs for.
TEST(PromptTimeout, OnlyThePlayerWaitedForIsNamed) {
  handler::Timings t = fastTimings();
  t.turnTimeout = 300ms;
  TestServer server(t);
  auto h = startThreeHumans(server);
  auto m = server.hub().findMatch(h.roomID);
  ASSERT_NE(m, nullptr);
  {
    std::lock_guard lock(m->mu);
    game::Engine& e = *m->engine;
    std::string uid = giveCardAndTurn(e, game::kClassMonitor, h.casterID);
    ASSERT_FALSE(uid.empty());
    ++e.turnID;
    ASSERT_FALSE(e.selectCard(h.casterID, uid).has_value());
    ASSERT_FALSE(e.confirmAction(h.casterID, "skill", "").has_value());
    ASSERT_FALSE(e.handleEffectResponse(h.casterID, {{"player_id", h.firstID}}).has_value());
    ASSERT_FALSE(e.handleEffectResponse(h.casterID, {{"player_id", h.secondID}}).has_value());
    handler::broadcastSnapshots(server.hub(), *m);
  }
  handler::pokeMatch(server.hub(), h.roomID);

  std::vector<std::string> lines;
  std::vector<Json> timers;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline &&
         std::find(lines.begin(), lines.end(), "E 超时，自动选择") == lines.end()) {
    auto text = h.caster->readText(100ms);
    if (!text) continue;
    Json msg = util::decode(*text);
    if (msg["type"] == "game_log") lines.push_back(msg["payload"]["text"]);
    if (msg["type"] == "turn_timer") timers.push_back(msg["payload"]);
  }
  auto firstNamed = std::find(lines.begin(), lines.end(), "D 超时，自动选择");
  auto secondNamed = std::find(lines.begin(), lines.end(), "E 超时，自动选择");
  ASSERT_NE(secondNamed, lines.end()) << util::encode(Json(lines));
  EXPECT_LT(firstNamed, secondNamed);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("C 超时", 0), std::string::npos) << line;
  // The clocks announced after the poke: the first player's, then the
  // second's, each with at most the prompt's time.
  std::vector<Json> named;
  for (const auto& timer : timers) {
    if (timer["waiting_for"].is_null()) continue;
    EXPECT_GT(timer["remaining_ms"].get<std::int64_t>(), 0);
    EXPECT_LE(timer["remaining_ms"].get<std::int64_t>(), 300);
    named.push_back(timer["waiting_for"]);
  }
  ASSERT_GE(named.size(), 2u);
  EXPECT_EQ(named[named.size() - 2], Json::array({h.firstID}));
  EXPECT_EQ(named.back(), Json::array({h.secondID}));
}

TEST(PromptTimeout, ATurnTimeOutAnswersOnlyTheIdlePlayersOwnPrompts) {
  handler::Timings t = fastTimings();
  t.turnTimeout = 2000ms;
  TestServer server(t);
  auto h = startThreeHumans(server);
  auto turnStarted = std::chrono::steady_clock::now();
  openExchange(server, h.roomID, h.casterID, h.firstID, h.secondID, /*casterAnswers=*/true);
  // The caster names both players late in their turn; the first player's
  // prompt opens then, well after the turn's own clock started.
  ASSERT_TRUE(readPrompt(*h.caster).is_object());
  std::this_thread::sleep_for(1000ms);
  h.caster->send("effect_response", {{"player_id", h.firstID}});
  ASSERT_TRUE(readPrompt(*h.caster).is_object());
  h.caster->send("effect_response", {{"player_id", h.secondID}});
  Json prompt = readPrompt(*h.first);
  ASSERT_TRUE(prompt.is_object());

  // The caster's turn clock runs out while the turn waits for the first
  // player only: the caster, who has played, is not timed out, and the first
  // player's prompt stays theirs, with time left on its own clock.
  std::this_thread::sleep_until(turnStarted + 2300ms);
  auto m = server.hub().findMatch(h.roomID);
  ASSERT_NE(m, nullptr);
  {
    std::lock_guard lock(m->mu);
    EXPECT_NE(m->timedOutTurn, m->engine->turnID);
  }
  h.first->send("effect_response", {{"card_uid", prompt["effect"]["choice_data"]["cards"][0]["uid"]}});
  Json next = readPrompt(*h.second);
  ASSERT_TRUE(next.is_object());
  EXPECT_EQ(next["effect"]["choice_type"], "select_card_from_hand");
  // The answer was taken: no refusal, and nobody answered in its place.
  while (auto text = h.first->readText(300ms)) {
    EXPECT_EQ(text->find("\"error\""), std::string::npos) << *text;
    EXPECT_EQ(text->find("D 超时"), std::string::npos) << *text;
    EXPECT_EQ(text->find("C 超时"), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace quorlane::testing
