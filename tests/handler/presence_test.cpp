#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "game/card.hpp"
#include "game/card_table.hpp"
#include "game/engine.hpp"
#include "handler/match.hpp"
#include "support/scripted_player.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

class PresenceTest : public ::testing::Test {
 protected:
  static handler::Timings timings() {
    handler::Timings t = fastTimings();
    // Long enough for a new login and rejoin to fit in, short enough to wait out: the rejoin test
    // sleeps 600 ms to get past it. Keep that sleep longer than this delay, or its check for a
    // missing takeover proves nothing.
    t.takeoverDelay = std::chrono::milliseconds(400);
    t.turnTimeout = std::chrono::milliseconds(60000);  // only takeovers move idle humans here
    return t;
  }
  // GoogleTest builds a new fixture for each test, so each gets its own server.
  TestServer server_{timings()};

  std::unique_ptr<WsClient> connect() { return std::make_unique<WsClient>(server_.host(), server_.port()); }

  // A connection logged in as `name` (registered on first use).
  std::unique_ptr<WsClient> loggedIn(const std::string& name, Json* loginReply = nullptr) {
    auto c = connect();
    c->send("register", {{"username", name}, {"password", "secret1"}, {"nickname", name}});
    // The result is read but not checked, because a returning player's name is already registered;
    // only the login has to succeed.
    c->readUntil("register_result");
    c->send("login", {{"username", name}, {"password", "secret1"}});
    auto reply = c->readUntil("login_result");
    EXPECT_EQ(reply["payload"]["success"], true) << reply.dump();
    if (loginReply != nullptr) *loginReply = reply;
    return c;
  }

  // A room of three seats created by `c`; returns its ID.
  static std::string createRoom(WsClient& c) {
    c.send("create_room", {{"nickname", "host"}, {"max_players", 3}});
    std::string id = c.readUntil("room_created")["payload"]["room_id"];
    // Takes the creator's own state off the queue, so that the next "room_state" read tells of a
    // later change.
    c.readUntil("room_state");
    return id;
  }

  static void join(WsClient& c, const std::string& roomID) {
    c.send("join_room", {{"room_id", roomID}, {"nickname", "x"}});
    // The "room_state" that follows stays unread; RejoinRefusals takes the seat's ID from it.
    c.readUntil("room_joined");
  }

  // A room of three humans, `host` creating it: its match is started and
  // its ID returned; each player still has "game_start" to read.
  static std::string startMatchOfThree(WsClient& host, WsClient& second, WsClient& third) {
    std::string roomID = createRoom(host);
    join(second, roomID);
    join(third, roomID);
    // Both joins have been confirmed by now, so the start cannot overtake them and be refused for
    // too few players.
    host.send("start_game");
    return roomID;
  }
};

TEST_F(PresenceTest, GuestLeavingALobbyRoomIsJustGone) {
  auto a = connect();
  auto guest = connect();
  std::string roomID = createRoom(*a);
  join(*guest, roomID);
  // Left unread, this state with two players would be what the check below gets.
  a->readUntil("room_state");  // the guest's arrival
  guest.reset();
  auto state = a->readJson();
  ASSERT_EQ(state["type"], "room_state");
  EXPECT_EQ(state["payload"]["players"].size(), 1u);
}

TEST_F(PresenceTest, DroppedPlayerIsAnnouncedThenTakenOverAndTheMatchGoesOn) {
  auto stay = connect();
  auto drop = loggedIn("dropper");
  auto third = connect();
  std::string roomID = startMatchOfThree(*stay, *drop, *third);
  stay->readUntil("game_start");
  std::string dropID = drop->readUntil("game_start")["payload"]["your_player_id"];
  drop.reset();
  auto notice = stay->readUntil("player_disconnected")["payload"];
  EXPECT_EQ(notice["nickname"], "dropper");
  EXPECT_EQ(notice["player_id"], dropID);
  EXPECT_EQ(notice["message"], "dropper 断线了");
  auto takeover = stay->readUntil("player_bot_takeover")["payload"];
  EXPECT_EQ(takeover["player_id"], dropID);
  EXPECT_EQ(takeover["message"], "dropper 已被人机接管");
}

TEST_F(PresenceTest, RejoinWithinTheGracePeriodGivesTheMatchBackInOrder) {
  auto stay = connect();
  Json first;
  auto drop = loggedIn("returner", &first);
  auto third = connect();
  std::string roomID = startMatchOfThree(*stay, *drop, *third);
  drop->readUntil("game_start");
  drop.reset();
  // The server has noticed the drop once this arrives, so the login below finds a seat that is
  // waiting for its player.
  stay->readUntil("player_disconnected");

  Json login;
  auto back = loggedIn("returner", &login);
  ASSERT_EQ(login["payload"]["active_room"], roomID);
  std::string oldID = login["payload"]["active_player_id"];
  back->send("rejoin_room", {{"room_id", roomID}, {"player_id", oldID}});
  std::vector<std::string> order;
  Json start;
  // Records the types in order of arrival up to the final reply, giving up after 20 messages.
  // Others may come in the middle, so only the first two and the last two are pinned.
  for (int i = 0; i < 20 && (order.empty() || order.back() != "rejoin_result"); ++i) {
    auto msg = back->readJson();
    ASSERT_TRUE(msg.is_object());
    order.push_back(msg["type"]);
    if (msg["type"] == "game_start") start = msg["payload"];
  }
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], "game_start");
  EXPECT_EQ(order[1], "state_snapshot");
  EXPECT_EQ(order[order.size() - 2], "room_state");
  EXPECT_EQ(order.back(), "rejoin_result");
  EXPECT_EQ(start["rejoin"], true);
  // The seat goes on under a new player ID, so a client must take its identity from this
  // "game_start" and not from the login reply.
  EXPECT_NE(start["your_player_id"], oldID);
  // The grace period passes: no takeover for a player who is back.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Reads all that has queued up since the drop; the first 50 ms without a message ends the loop.
  while (auto text = stay->readText(std::chrono::milliseconds(50))) {
    EXPECT_EQ(text->find("player_bot_takeover"), std::string::npos);
  }
}

TEST_F(PresenceTest, ReturningPlayerAnswersTheChoiceThatWaitedForThem) {
  auto caster = connect();
  auto drop = loggedIn("chooser");
  auto third = connect();
  std::string roomID = startMatchOfThree(*caster, *drop, *third);
  std::string casterID = caster->readUntil("game_start")["payload"]["your_player_id"];
  std::string dropID = drop->readUntil("game_start")["payload"]["your_player_id"];
  std::string thirdID = third->readUntil("game_start")["payload"]["your_player_id"];

  // Give the caster a class monitor and the turn: its exchange asks the two
  // chosen players, one after the other, for a card each.
  std::string monitorUID;
  {
    auto m = server_.hub().findMatch(roomID);
    ASSERT_NE(m, nullptr);
    // The server's threads use the same engine, so it is changed only under the match's mutex. The
    // block ends before the next send, so the lock is not held while the server handles the move.
    std::lock_guard lock(m->mu);
    monitorUID = giveCardAndTurn(*m->engine, game::kClassMonitor, casterID);
    ASSERT_FALSE(monitorUID.empty());
  }
  caster->send("select_card", {{"card_uid", monitorUID}});
  caster->send("confirm_action", {{"action", "skill"}});
  // Each answer waits for its prompt, since one sent with no effect open would be ignored. The
  // order of the two answers counts: the player named first is asked for a card first.
  ASSERT_TRUE(readPrompt(*caster).is_object());
  caster->send("effect_response", {{"player_id", dropID}});
  ASSERT_TRUE(readPrompt(*caster).is_object());
  caster->send("effect_response", {{"player_id", thirdID}});

  // The exchange now waits for the dropper, who goes away and comes back.
  ASSERT_TRUE(readPrompt(*drop).is_object());
  drop.reset();
  caster->readUntil("player_disconnected");
  Json login;
  auto back = loggedIn("chooser", &login);
  back->send("rejoin_room", {{"room_id", roomID}, {"player_id", dropID}});
  Json prompt = readPrompt(*back);
  ASSERT_TRUE(prompt.is_object());
  std::string newID = prompt["your_player_id"];
  // The prompt was opened for the old ID; that it shows up under the new one means the waiting
  // choice moved along with the seat.
  EXPECT_NE(newID, dropID);
  EXPECT_EQ(prompt["effect"]["choice_type"], "select_card_from_hand");
  back->readUntil("rejoin_result");

  // The returning player's answer is taken: the exchange moves on to the
  // second player, and the card answered ends up in that player's hand.
  std::string given = prompt["effect"]["choice_data"]["cards"][0]["uid"];
  back->send("effect_response", {{"card_uid", given}});
  Json thirdPrompt = readPrompt(*third);
  ASSERT_TRUE(thirdPrompt.is_object());
  EXPECT_EQ(thirdPrompt["effect"]["choice_type"], "select_card_from_hand");
  std::string taken = thirdPrompt["effect"]["choice_data"]["cards"][0]["uid"];
  third->send("effect_response", {{"card_uid", taken}});
  for (int i = 0; i < 50; ++i) {
    auto view = third->readUntil("state_snapshot")["payload"];
    // A view with an effect still open is too early to judge; the first one without it shows the
    // hand after the exchange.
    if (view.contains("effect")) continue;
    bool holdsGiven = false;
    for (const auto& c : view["hand_cards"]) holdsGiven = holdsGiven || c["uid"] == given;
    EXPECT_TRUE(holdsGiven) << view.dump();
    return;
  }
  ADD_FAILURE() << "the exchange never finished";
}

// The seat of an account moves to its newest connection: the one that held
// it is told and closed, and its end is no departure from the room.
TEST_F(PresenceTest, TakingTheSeatFromANewConnectionClosesTheOldOne) {
  for (bool inMatch : {false, true}) {
    SCOPED_TRACE(inMatch ? "in a match" : "in a waiting room");
    std::string name = inMatch ? "twice_m" : "twice_w";
    auto host = connect();
    auto first = loggedIn(name);
    auto third = connect();
    std::string roomID = createRoom(*host);
    join(*first, roomID);
    join(*third, roomID);
    if (inMatch) {
      host->send("start_game");
      first->readUntil("game_start");
    }
    std::string firstID =
        first->readUntil(inMatch ? "state_snapshot" : "room_state")["payload"]["your_player_id"];

    Json login;
    auto second = loggedIn(name, &login);
    ASSERT_EQ(login["payload"]["active_player_id"], firstID);
    second->send("rejoin_room", {{"room_id", roomID}, {"player_id", firstID}});
    second->readUntil("rejoin_result");

    auto told = first->readUntil("error");
    EXPECT_EQ(told["payload"]["message"], "账号已在别处登录");
    for (int i = 0; i < 50 && !first->closed(); ++i) first->readText(std::chrono::milliseconds(100));
    EXPECT_TRUE(first->closed());
    EXPECT_EQ(first->closeCode(), 4001);

    // The others see the seat under its new ID, and nobody left or dropped.
    bool moved = false;
    for (int i = 0; i < 20 && !moved; ++i) {
      auto rows = host->readUntil("room_state")["payload"]["players"];
      moved = rows.size() == 3u;
      for (const auto& row : rows) moved = moved && row["player_id"] != firstID;
    }
    EXPECT_TRUE(moved);
    while (auto text = host->readText(std::chrono::milliseconds(300))) {
      EXPECT_EQ(text->find("player_disconnected"), std::string::npos) << *text;
      EXPECT_EQ(text->find("\"room_state\""), std::string::npos) << *text;
    }
  }
}

// A returning player gets the countdown as the server keeps it, then the
// match's log so far and the room's recent chat, oldest first.
TEST_F(PresenceTest, RejoinBringsTheTimerTheLogAndTheChat) {
  auto stay = connect();
  auto drop = loggedIn("historian");
  auto third = connect();
  std::string roomID = startMatchOfThree(*stay, *drop, *third);
  std::string stayID = stay->readUntil("game_start")["payload"]["your_player_id"];
  drop->readUntil("game_start");
  for (int i = 0; i < 55; ++i) stay->send("send_chat", {{"text", "chat " + std::to_string(i)}});
  // Whoever is on turn plays a card into harmony, so that the log has lines.
  for (auto* c : {stay.get(), drop.get(), third.get()}) {
    auto view = c->readUntil("state_snapshot")["payload"];
    if (view["current_turn"] != view["your_player_id"]) continue;
    for (const auto& card : view["hand_cards"]) {
      if (card["type_id"] == game::kCulprit) continue;
      c->send("select_card", {{"card_uid", card["uid"]}});
      c->send("confirm_action", {{"action", "harmony"}});
      break;
    }
  }
  std::vector<std::string> seen;
  while (auto text = stay->readText(std::chrono::milliseconds(300))) {
    Json msg = util::decode(*text);
    if (msg["type"] == "game_log") seen.push_back(msg["payload"]["text"]);
  }
  ASSERT_GE(seen.size(), 2u);
  drop.reset();
  stay->readUntil("player_disconnected");

  Json login;
  auto back = loggedIn("historian", &login);
  back->send("rejoin_room", {{"room_id", roomID}, {"player_id", login["payload"]["active_player_id"]}});
  std::vector<std::string> order;
  Json timer, history;
  for (int i = 0; i < 20 && history.is_null(); ++i) {
    auto msg = back->readJson();
    ASSERT_TRUE(msg.is_object());
    order.push_back(msg["type"]);
    if (msg["type"] == "turn_timer") timer = msg["payload"];
    if (msg["type"] == "match_history") history = msg["payload"];
  }
  EXPECT_EQ(order, (std::vector<std::string>{"game_start", "state_snapshot", "turn_timer", "room_state",
                                             "rejoin_result", "match_history"}));
  // Nobody has answered the turn after the move: its clock has been running.
  ASSERT_EQ(timer["waiting_for"].size(), 1u);
  EXPECT_GT(timer["remaining_ms"].get<std::int64_t>(), 0);
  EXPECT_LT(timer["remaining_ms"].get<std::int64_t>(), 60000);
  EXPECT_EQ(history["log"], Json(seen));
  ASSERT_EQ(history["chat"].size(), 50u);
  EXPECT_EQ(history["chat"][0], (Json{{"sender_id", stayID}, {"nickname", "host"}, {"text", "chat 5"}}));
  EXPECT_EQ(history["chat"][49]["text"], "chat 54");
}

TEST_F(PresenceTest, RejoinRefusals) {
  auto owner = loggedIn("owner");
  join(*owner, "TEST6");
  auto ownerSeat = owner->readUntil("room_state")["payload"]["your_player_id"].get<std::string>();
  auto other = loggedIn("other");
  auto guest = connect();
  // An empty or non-string player ID counts as missing. The other four rows, another player's
  // seat, a bot's seat, an unknown room and a client not logged in, share one text, so the reply
  // does not tell which rule refused it.
  struct Case {
    WsClient* who;
    Json payload;
    const char* message;
  } cases[] = {
      {other.get(), {{"room_id", "TEST6"}, {"player_id", ""}}, "缺少参数"},
      {other.get(), {{"room_id", "TEST6"}, {"player_id", 5}}, "缺少参数"},
      {other.get(), {{"room_id", "TEST6"}, {"player_id", ownerSeat}}, "无法重连到对局"},
      {other.get(), {{"room_id", "TEST6"}, {"player_id", "bot_TEST6_0"}}, "无法重连到对局"},
      {other.get(), {{"room_id", "NOPE"}, {"player_id", ownerSeat}}, "无法重连到对局"},
      {guest.get(), {{"room_id", "TEST6"}, {"player_id", ownerSeat}}, "无法重连到对局"},
  };
  for (const auto& c : cases) {
    c.who->send("rejoin_room", c.payload);
    auto reply = c.who->readUntil("error");
    EXPECT_EQ(reply["payload"]["message"], c.message) << c.payload.dump();
  }
}

// A player who gives up a seat in a running match, whichever way, is taken
// over at once: the others are told, and the bot logic plays the leaver's
// turn at the bots' pace, long before its turn time-out (a minute here).
TEST_F(PresenceTest, LeavingARunningMatchHandsTheSeatToTheBotsAtOnce) {
  struct Case {
    const char* how;
    std::function<void(std::unique_ptr<WsClient>&)> leave;
  } cases[] = {
      {"leave_room",
       [](auto& c) {
         c->send("leave_room");
         c->readUntil("room_left");
       }},
      {"create_room elsewhere",
       [](auto& c) {
         c->send("create_room", {{"nickname", "elsewhere"}});
         c->readUntil("room_created");
       }},
      {"a guest's connection closes", [](auto& c) { c.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto a = connect();
    auto leaver = connect();
    auto third = connect();
    std::string roomID = createRoom(*a);
    leaver->send("join_room", {{"room_id", roomID}, {"nickname", "Lea"}});
    leaver->readUntil("room_joined");
    join(*third, roomID);
    a->send("start_game");
    a->readUntil("game_start");
    std::string leaverID = leaver->readUntil("game_start")["payload"]["your_player_id"];
    auto m = server_.hub().findMatch(roomID);
    ASSERT_NE(m, nullptr);
    std::int64_t turn = 0;
    {
      // The leaver's turn, with nothing selected yet.
      std::lock_guard lock(m->mu);
      auto& e = *m->engine;
      for (std::size_t seat = 0; seat < e.players.size(); ++seat) {
        if (e.players[seat].id == leaverID) e.currentTurn = static_cast<std::int64_t>(seat);
      }
      e.turnPhase = game::TurnPhase::SelectCard;
      turn = e.turnID;
    }
    c.leave(leaver);

    auto takeover = a->readUntil("player_bot_takeover")["payload"];
    EXPECT_EQ(takeover["nickname"], "Lea");
    EXPECT_EQ(takeover["message"], "Lea 已被人机接管");
    auto state = a->readUntil("room_state")["payload"];
    EXPECT_EQ(state["state"], "playing");
    for (const auto& row : state["players"]) EXPECT_NE(row["player_id"], leaverID);
    // The leaver's turn is played for them: a later turn begins, and no
    // time-out had to act. The two humans answer any prompt the leaver's
    // move puts to them.
    bool moved = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!moved && std::chrono::steady_clock::now() < deadline) {
      for (WsClient* who : {a.get(), third.get()}) {
        auto text = who->readText(std::chrono::milliseconds(20));
        if (!text) continue;
        Json msg = util::decode(*text);
        if (msg["type"] == "game_log") {
          EXPECT_EQ(msg["payload"]["text"].get<std::string>().find("超时"), std::string::npos) << msg.dump();
        }
        if (msg["type"] != "state_snapshot") continue;
        answerMyPrompt(*who, msg, server_, roomID);
        const auto& view = msg["payload"];
        if (who == a.get())
          moved = view["turn_id"].get<std::int64_t>() > turn && view["current_turn"] != leaverID;
      }
    }
    EXPECT_TRUE(moved);
    // The leaver is not told of its own takeover.
    while (leaver) {
      auto text = leaver->readText(std::chrono::milliseconds(100));
      if (!text) break;
      EXPECT_EQ(text->find("player_bot_takeover"), std::string::npos);
    }
  }
}

TEST_F(PresenceTest, LastGuestLeavingARunningBotRoomRemovesItsMatch) {
  // Gone by closing the connection, or by leaving the room while connected.
  for (bool politely : {false, true}) {
    auto guest = connect();
    guest->send("create_bot_room", {{"player_count", 3}});
    std::string roomID = guest->readUntil("room_joined")["payload"]["room_id"];
    guest->send("start_game");
    guest->readUntil("game_start");
    // Without a match here, the check for its removal would pass at once and prove nothing.
    ASSERT_NE(server_.hub().findMatch(roomID), nullptr);
    if (politely) {
      guest->send("leave_room");
      guest->readUntil("room_left");
    } else {
      guest.reset();
    }
    // A closed connection gives no reply to wait for, so this polls for up to about a second (100
    // times 10 ms).
    for (int i = 0; i < 100 && server_.hub().findMatch(roomID) != nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server_.hub().findMatch(roomID), nullptr) << (politely ? "leave_room" : "disconnect");
    EXPECT_EQ(server_.hub().roomMgr->getRoom(roomID), nullptr);
  }
}

}  // namespace
}  // namespace quorlane::testing
