#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "game/bot.hpp"
#include "game/card_table.hpp"
#include "handler/match.hpp"
#include "support/scripted_player.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

std::unique_ptr<WsClient> connect(TestServer& s) { return std::make_unique<WsClient>(s.host(), s.port()); }

// Joins `roomID` and drains the join replies.
void join(WsClient& c, const std::string& roomID, const std::string& nickname) {
  c.send("join_room", {{"room_id", roomID}, {"nickname", nickname}});
  ASSERT_EQ(c.readUntil("room_joined")["payload"]["room_id"], roomID);
  c.readUntil("room_state");
}

TEST(MatchStart, RefusalsAndWhoMayStart) {
  TestServer server;
  auto host = connect(server);
  auto guest = connect(server);
  host->send("create_room", {{"nickname", "H"}});
  std::string roomID = host->readUntil("room_created")["payload"]["room_id"];
  join(*guest, roomID, "G");

  guest->send("start_game");
  EXPECT_EQ(guest->readJson()["payload"]["message"], "Only host can start");
  host->send("start_game");
  EXPECT_EQ(host->readUntil("error")["payload"]["message"], "Need 3+ players");

  // One human and two bots is enough.
  auto solo = connect(server);
  join(*solo, "TEST3", "S");
  solo->send("start_game");
  auto start = solo->readJson();
  ASSERT_EQ(start["type"], "game_start");
  EXPECT_EQ(start["payload"]["player_count"], 3);
  EXPECT_GT(start["payload"]["harmony_target"].get<int>(), 0);
  auto snap = solo->readJson();
  EXPECT_EQ(snap["type"], "state_snapshot");
  EXPECT_EQ(snap["payload"]["your_player_id"], start["payload"]["your_player_id"]);
}

// A match lives on the loop of the connection that dealt it, whatever the
// other matches do: its bots' moves reach that player without waking the
// other loop. One player deals twice, so loops handed out in turn would
// miss at least once.
TEST(MatchStart, MatchIsHomedOnTheLoopOfItsDealer) {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(60000);
  TestServer server(t);
  auto c = connect(server);
  for (const std::string roomID : {"TEST3", "TEST4"}) {
    join(*c, roomID, "Me");
    c->send("start_game");
    std::string me = c->readUntil("game_start")["payload"]["your_player_id"];
    auto match = server.hub().findMatch(roomID);
    auto client = server.hub().findClient(me);
    ASSERT_TRUE(match && client);
    ASSERT_NE(client->loop(), nullptr);
    EXPECT_EQ(&match->home.context(), client->loop()) << roomID;
    c->send("leave_room");
    c->readUntil("room_left");
  }
}

// While a match runs, its host cannot deal another one: the host is told,
// the match stays the same object in the same turn, and nobody else hears
// of it. Once the match is over the host can start again.
TEST(MatchStart, RunningMatchIsNeverDealtAgain) {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(60000);  // nobody moves unless told
  TestServer server(t);
  auto a = connect(server);
  auto b = connect(server);
  auto c = connect(server);
  a->send("create_room", {{"nickname", "A"}, {"max_players", 3}});
  std::string roomID = a->readUntil("room_created")["payload"]["room_id"];
  join(*b, roomID, "B");
  join(*c, roomID, "C");
  a->send("start_game");
  a->readUntil("state_snapshot");
  b->readUntil("state_snapshot");
  auto m = server.hub().findMatch(roomID);
  ASSERT_NE(m, nullptr);
  std::int64_t turn = 0;
  std::string hand;
  auto handOfA = [&] {
    std::string uids;
    for (const auto& card : m->engine->players[0].hand) uids += card->uid;
    return uids;
  };
  {
    std::lock_guard lock(m->mu);
    turn = m->engine->turnID;
    hand = handOfA();
  }
  // Drain what the start sent, so that anything later is new.
  while (a->readText(std::chrono::milliseconds(100))) {
  }
  while (b->readText(std::chrono::milliseconds(100))) {
  }

  a->send("start_game");
  auto refusal = a->readJson();
  EXPECT_EQ(refusal["type"], "error");
  EXPECT_EQ(refusal["payload"]["message"], "游戏已经开始");
  b->send("start_game");
  EXPECT_EQ(b->readJson()["payload"]["message"], "Only host can start");
  EXPECT_TRUE(a->silentFor(std::chrono::milliseconds(200)));
  EXPECT_TRUE(b->silentFor(std::chrono::milliseconds(200)));
  ASSERT_EQ(server.hub().findMatch(roomID), m);
  {
    std::lock_guard lock(m->mu);
    EXPECT_EQ(m->engine->turnID, turn);
    EXPECT_EQ(handOfA(), hand);
    handler::handleAllExited(server.hub(), m);
  }
  a->readUntil("game_end");
  a->readUntil("room_state");
  a->send("start_game");
  EXPECT_EQ(a->readJson()["type"], "game_start");
  EXPECT_NE(server.hub().findMatch(roomID), m);
}

// The end is told on the match's home while the host's start_game is
// handled on the host's loop: a start that arrives while the match is being
// settled starts the next match once the end is out, instead of being
// refused as if the old match still ran.
TEST(MatchStart, AStartDuringTheSettlementStartsTheNextMatch) {
  TestServer server(fastTimings());
  auto host = connect(server);
  join(*host, "TEST3", "Host");
  host->send("start_game");
  host->readUntil("game_start");
  auto m = server.hub().findMatch("TEST3");
  ASSERT_NE(m, nullptr);
  {
    std::lock_guard lock(m->mu);
    // Nothing moves while the lock is held: drain what the start sent.
    while (host->readText(std::chrono::milliseconds(100))) {
    }
    host->send("start_game");
    EXPECT_TRUE(host->silentFor(std::chrono::milliseconds(300))) << "answered before the match had ended";
    handler::handleAllExited(server.hub(), m);
  }
  std::vector<std::string> types;
  for (int i = 0; i < 50 && (types.empty() || types.back() != "game_start"); ++i) {
    auto msg = host->readJson();
    ASSERT_TRUE(msg.is_object()) << "no game_start after " << ::testing::PrintToString(types);
    types.push_back(msg["type"]);
    EXPECT_NE(types.back(), "error") << msg.dump();
  }
  const auto end = std::find(types.begin(), types.end(), "game_end");
  EXPECT_NE(end, types.end());
  EXPECT_LT(end - types.begin(), static_cast<std::ptrdiff_t>(types.size()) - 1)
      << "game_start before game_end";
  auto next = server.hub().findMatch("TEST3");
  EXPECT_NE(next, nullptr);
  EXPECT_NE(next, m);
}

TEST(MatchPlay, RefusedMoveIsAnsweredToTheMoverOnly) {
  handler::Timings slow = fastTimings();
  slow.botTurnDelay = std::chrono::milliseconds(2000);  // keep a bot's turn open
  slow.turnTimeout = std::chrono::milliseconds(60000);
  TestServer server(slow);
  auto a = connect(server);
  auto b = connect(server);
  a->send("create_room", {{"nickname", "A"}, {"max_players", 3}});
  std::string roomID = a->readUntil("room_created")["payload"]["room_id"];
  join(*b, roomID, "B");
  auto c = connect(server);
  join(*c, roomID, "C");
  a->send("start_game");
  auto snapA = a->readUntil("state_snapshot")["payload"];
  b->readUntil("state_snapshot");
  // The first turn's announcement follows the views.
  a->readUntil("game_log");
  b->readUntil("game_log");
  std::string current = snapA["current_turn"];
  // The first turn is a human's: everybody hears whose time runs.
  for (auto* seat : {a.get(), b.get()}) {
    EXPECT_EQ(seat->readUntil("turn_timer")["payload"]["waiting_for"], Json::array({current}));
  }
  // Whoever is not current tries to move.
  WsClient& mover = current == snapA["your_player_id"] ? *b : *a;
  WsClient& watcher = current == snapA["your_player_id"] ? *a : *b;
  mover.send("select_card", {{"card_uid", "c_000"}});
  auto err = mover.readJson();
  EXPECT_EQ(err["type"], "error");
  EXPECT_EQ(err["payload"]["message"], "not your turn");
  EXPECT_TRUE(watcher.silentFor(std::chrono::milliseconds(200)));
  // Without an open effect an answer gets no reply at all.
  mover.send("effect_response", {{"player_id", "x"}});
  EXPECT_TRUE(mover.silentFor(std::chrono::milliseconds(200)));
}

TEST(MatchPlay, WholeBotRoomMatchRunsToTheEndAndTheRoomWaitsAgain) {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(100);  // the timer answers what the script does not
  TestServer server(t);
  auto c = connect(server);
  c->send("create_bot_room", {{"player_count", 4}});
  std::string roomID = c->readUntil("room_joined")["payload"]["room_id"];
  c->readUntil("room_state");
  c->send("start_game");
  ASSERT_EQ(c->readJson()["type"], "game_start");
  ASSERT_EQ(c->readJson()["type"], "state_snapshot");

  Json settlement, gameEnd, roomState;
  std::int64_t lastTurn = -1;
  for (int i = 0; i < 5000 && roomState.is_null(); ++i) {
    auto msg = c->readJson(std::chrono::milliseconds(5000));
    ASSERT_TRUE(msg.is_object()) << "the match stalled";
    std::string type = msg["type"];
    if (type == "state_snapshot") {
      ASSERT_TRUE(settlement.is_null()) << "a view after the settlement";
      std::int64_t turn = msg["payload"]["turn_id"];
      EXPECT_GE(turn, lastTurn);
      lastTurn = turn;
      playWhenMyTurn(*c, msg, &server, roomID);
    } else if (type == "settlement_result") {
      settlement = msg;
    } else if (type == "game_end") {
      ASSERT_FALSE(settlement.is_null()) << "game_end before settlement_result";
      gameEnd = msg;
    } else if (type == "room_state") {
      ASSERT_FALSE(gameEnd.is_null()) << "room_state before game_end";
      roomState = msg;
    } else {
      EXPECT_TRUE(type == "game_log" || type == "turn_timer" || type == "error") << type;
    }
  }
  ASSERT_FALSE(roomState.is_null());
  ASSERT_TRUE(settlement["payload"].contains("victory"));
  const Json& victory = settlement["payload"]["victory"];
  std::string endType = gameEnd["payload"]["end_type"];
  std::string message = gameEnd["payload"]["message"];
  EXPECT_EQ(endType, victory["end_type"]);
  if (endType == "all_dead") {
    EXPECT_EQ(message, "全灭结局 — 没有任何人获胜");
    EXPECT_FALSE(gameEnd["payload"].contains("winners"));
  } else {
    EXPECT_EQ(message.rfind("获胜者: ", 0), 0u);
    EXPECT_EQ(gameEnd["payload"]["winners"], victory["winners"]);
  }
  const auto& rs = roomState["payload"];
  EXPECT_EQ(rs["state"], "waiting");
  for (const auto& p : rs["players"]) EXPECT_EQ(p["is_ready"], p["is_bot"]) << p.dump();
  EXPECT_EQ(server.hub().findMatch(roomID), nullptr);
}

// The bots' turns after a human's move run on the match, not in the mover's
// reading loop: a heartbeat sent right behind the move is answered while the
// bots are still to play, not after their pauses.
TEST(MatchPlay, MoverIsReadWhileTheBotsPlay) {
  handler::Timings t = fastTimings();
  t.botTurnDelay = std::chrono::milliseconds(250);
  t.botResponseDelay = std::chrono::milliseconds(50);
  t.turnTimeout = std::chrono::milliseconds(60000);
  TestServer server(t);
  auto c = connect(server);
  c->send("create_bot_room", {{"player_count", 6}});
  std::string roomID = c->readUntil("room_joined")["payload"]["room_id"];
  c->readUntil("room_state");
  c->send("start_game");
  std::string me = c->readUntil("game_start")["payload"]["your_player_id"];

  // Wait for a turn of ours that opens without a prompt, pick the move the
  // bot logic would make (so it is never refused), confirm it and send the
  // heartbeat straight behind it.
  auto m = server.hub().findMatch(roomID);
  ASSERT_NE(m, nullptr);
  std::int64_t myTurn = -1;
  for (int i = 0; i < 200 && myTurn < 0; ++i) {
    auto msg = c->readUntil("state_snapshot", std::chrono::milliseconds(5000));
    if (answerMyPrompt(*c, msg, server, roomID)) continue;
    const auto& v = msg["payload"];
    if (v["current_turn"] != me || v["turn_phase"] != "select_card" || v.contains("effect")) continue;
    game::BotAction move;
    {
      std::lock_guard lock(m->mu);
      const auto& e = *m->engine;
      if (e.isEffectResolving() || e.currentPlayer()->id != me) continue;
      myTurn = e.turnID;
      move = game::botAutoPlay(*m->engine, me);
    }
    ASSERT_FALSE(move.action.empty());
    c->send("confirm_action", {{"action", move.action}, {"target_player_id", move.target}});
    c->send("heartbeat");
  }
  ASSERT_GE(myTurn, 0) << "no turn of ours came";

  c->readUntil("heartbeat_ack");
  {
    // Bots still to play: at most the turn after ours has begun.
    std::lock_guard lock(m->mu);
    EXPECT_LE(m->engine->turnID, myTurn + 1) << "the ack waited for the bots' turns";
  }
  // Our move may have opened a prompt for us: answer it from the latest view.
  util::Json latestView;
  for (const auto& msg : c->skipped()) {
    EXPECT_NE(msg["type"], "error") << msg.dump();
    if (msg["type"] == "state_snapshot") latestView = msg;
  }
  answerMyPrompt(*c, latestView, server, roomID);
  // And the bots do play on afterwards.
  std::int64_t latestTurn = myTurn;
  for (int i = 0; i < 100 && latestTurn <= myTurn + 1; ++i) {
    auto msg = c->readUntil("state_snapshot", std::chrono::milliseconds(5000));
    ASSERT_TRUE(msg.is_object());
    answerMyPrompt(*c, msg, server, roomID);
    latestTurn = msg["payload"]["turn_id"];
  }
  EXPECT_GT(latestTurn, myTurn + 1);
}

TEST(MatchPlay, IdleHumanIsPlayedForAfterTheTimeout) {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(150);
  TestServer server(t);
  const std::string roomID = "TEST3";
  auto c = connect(server);
  join(*c, roomID, "Idle");
  c->send("start_game");
  // The first "超时" line names this player; a move follows for them. The
  // player never moves on its own turns but answers the prompts of the bots'
  // effects, which have no time limit.
  for (int i = 0; i < 500; ++i) {
    auto msg = c->readJson(std::chrono::milliseconds(3000));
    ASSERT_TRUE(msg.is_object());
    answerMyPrompt(*c, msg, server, roomID);
    if (msg["type"] == "game_log" && msg["payload"]["text"] == "Idle 超时，自动出牌") return;
  }
  FAIL() << "no time-out line";
}

// Each clock the server arms or clears is told to the room: while the
// human of TEST3 is waited for, their id and what is left of the time-out;
// once they have moved (a bot is next), a cleared clock.
TEST(MatchPlay, TurnTimerTellsWhomTheServerWaitsForAndHowLong) {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(60000);
  TestServer server(t);
  auto c = connect(server);
  join(*c, "TEST3", "Me");
  c->send("start_game");
  std::string me = c->readUntil("game_start")["payload"]["your_player_id"];
  Json view, last;
  bool moved = false;
  int played = 0;
  for (int i = 0; i < 2000 && played < 3; ++i) {
    auto msg = c->readJson(std::chrono::milliseconds(5000));
    ASSERT_TRUE(msg.is_object()) << "the match stalled";
    if (msg["type"] == "state_snapshot") {
      view = msg["payload"];
      // A new clock may read like the last one (a prompt for me answered,
      // then my turn, each with the whole time-out left); only without a
      // change in between is the same reading a repeat.
      last = Json();
      answerMyPrompt(*c, msg, server, "TEST3");
      continue;
    }
    if (msg["type"] != "turn_timer") continue;
    const Json& timer = msg["payload"];
    EXPECT_NE(timer, last) << "the same clock told twice with nothing between";
    last = timer;
    std::int64_t left = timer["remaining_ms"];
    if (timer["waiting_for"].is_null()) {
      EXPECT_EQ(left, 0);
      if (moved) ++played;
      moved = false;
      continue;
    }
    EXPECT_FALSE(moved) << "my move was followed by a clock for me, not a cleared one";
    EXPECT_EQ(timer["waiting_for"], Json::array({me}));
    EXPECT_GT(left, 50000);
    EXPECT_LE(left, 60000);
    if (view["current_turn"] != me || view["turn_phase"] != "select_card" || view.contains("effect"))
      continue;
    for (const auto& card : view["hand_cards"]) {
      if (card["type_id"] == game::kCulprit) continue;
      c->send("select_card", {{"card_uid", card["uid"]}});
      c->send("confirm_action", {{"action", "harmony"}});
      moved = true;
      break;
    }
  }
  EXPECT_GE(played, 3);
}

// The clock's message is written straight into its bytes: the same bytes
// the encoder gives for its decoded value, whatever the ids hold.
TEST(MatchPlay, TurnTimerMessageIsWhatTheEncoderWrites) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    Json waitingFor;
    std::int64_t lowest, highest;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, nullptr, 0, 0},
      {{"p1"}, now + std::chrono::seconds(30), Json::array({"p1"}), 29000, 30000},
      {{"p1", "a<b&\"c\\d\n"}, now - std::chrono::seconds(1), Json::array({"p1", "a<b&\"c\\d\n"}), 0, 0},
  };
  for (const auto& c : cases) {
    std::string bytes = handler::turnTimerMessage(handler::Wait{c.ids, c.deadline});
    Json msg = util::decode(bytes);
    ASSERT_TRUE(msg.is_object()) << bytes;
    EXPECT_EQ(bytes, util::encode(msg));
    EXPECT_EQ(msg["type"], "turn_timer");
    EXPECT_EQ(msg["payload"]["waiting_for"], c.waitingFor) << bytes;
    std::int64_t left = msg["payload"]["remaining_ms"];
    EXPECT_GE(left, c.lowest) << bytes;
    EXPECT_LE(left, c.highest) << bytes;
  }
}

TEST(MatchPlay, StaleTimerOfAnEndedMatchDoesNothing) {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(300);
  t.botTurnDelay = std::chrono::milliseconds(1);
  TestServer server(t);
  auto c = connect(server);
  join(*c, "TEST3", "Idle");
  c->send("start_game");
  c->readUntil("game_start");
  // End the match at once and start another: the first match's timer must
  // not act on the second.
  auto first = server.hub().findMatch("TEST3");
  ASSERT_NE(first, nullptr);
  {
    std::lock_guard lock(first->mu);
    handler::handleAllExited(server.hub(), first);
  }
  c->readUntil("game_end");
  c->send("start_game");
  c->readUntil("game_start");
  int timeouts = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < deadline) {
    auto text = c->readText(std::chrono::milliseconds(50));
    if (text && text->find("超时") != std::string::npos) ++timeouts;
  }
  // The new match has had at most one turn time out for this human.
  EXPECT_LE(timeouts, 1);
}

TEST(MatchPlay, TwoHumansAndAnAwaySeatKeepOneConsistentMatch) {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(80);
  TestServer server(t);
  auto a = connect(server);
  auto b = connect(server);
  auto gone = connect(server);
  a->send("create_room", {{"nickname", "A"}, {"max_players", 3}});
  std::string roomID = a->readUntil("room_created")["payload"]["room_id"];
  join(*b, roomID, "B");
  join(*gone, roomID, "Gone");
  a->send("start_game");
  a->readUntil("game_start");
  // A guest who leaves stays in the match, played by the bot logic.
  gone.reset();
  // Both humans play by script while B also sends moves that must be refused
  // or ignored; both see the same end.
  std::string endA, endB;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; std::chrono::steady_clock::now() < deadline && (endA.empty() || endB.empty()); ++i) {
    for (auto* c : {a.get(), b.get()}) {
      auto text = c->readText(std::chrono::milliseconds(20));
      if (!text) continue;
      auto msg = util::decode(*text);
      if (msg["type"] == "state_snapshot") playWhenMyTurn(*c, msg, &server, roomID);
      if (msg["type"] == "game_end") (c == a.get() ? endA : endB) = msg["payload"].dump();
      if (c == b.get() && i % 7 == 0) b->send("confirm_action", {{"action", 5}});
    }
  }
  EXPECT_FALSE(a->closed());
  EXPECT_FALSE(b->closed());
  EXPECT_FALSE(endA.empty());
  EXPECT_EQ(endA, endB);
}

TEST(Voice, FramesReachTheOtherHumansOnlyWithTheSenderTagged) {
  TestServer server;
  auto a = connect(server);
  auto b = connect(server);
  auto c = connect(server);
  auto lobby = connect(server);
  a->send("create_room", {{"nickname", "A"}});
  std::string roomID = a->readUntil("room_created")["payload"]["room_id"];
  join(*b, roomID, "B");
  join(*c, roomID, "C");
  a->readUntil("room_state");  // its own
  a->readUntil("room_state");  // B's arrival
  a->readUntil("room_state");  // C's arrival
  b->readUntil("room_state");  // C's arrival

  lobby->sendBinary(std::string(10, 'x'));
  EXPECT_TRUE(a->silentFor(std::chrono::milliseconds(100)));

  std::string pcm(960, '\0');
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 7);
  a->sendBinary(pcm);
  auto frame = b->readFrame();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(frame->binary);
  ASSERT_EQ(frame->data.size(), 974u);
  EXPECT_EQ(frame->data[0], 0);
  EXPECT_EQ(frame->data[1], 12);
  std::string senderID = frame->data.substr(2, 12);
  EXPECT_EQ(frame->data.substr(14), pcm);
  auto toC = c->readFrame();
  ASSERT_TRUE(toC);
  EXPECT_EQ(toC->data, frame->data);
  EXPECT_TRUE(a->silentFor(std::chrono::milliseconds(100)));  // no echo

  a->sendBinary("");
  frame = b->readFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->data.size(), 14u);
  EXPECT_EQ(frame->data.substr(2), senderID);
}

}  // namespace
}  // namespace quorlane::testing
