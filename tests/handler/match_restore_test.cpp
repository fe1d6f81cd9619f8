// A match brought back by a second server from the records the first one
// keeps in their shared data directory: the time-out keeps the time it had
// left, the selection the mover had made is still there, the player who
// logs in is offered the seat and gets the match back, and the seats of
// those who do not come back go to the bot logic once their grace, counted
// from the restore, is over.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "handler/match.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;
using namespace std::chrono_literals;

constexpr auto kTurnTimeout = 8000ms;

std::unique_ptr<WsClient> registered(TestServer& server, const std::string& name) {
  auto c = std::make_unique<WsClient>(server.host(), server.port());
  c->send("register", {{"username", name}, {"password", "secret1"}, {"nickname", name}});
  EXPECT_EQ(c->readUntil("register_result")["payload"]["success"], true);
  c->send("login", {{"username", name}, {"password", "secret1"}});
  EXPECT_EQ(c->readUntil("login_result")["payload"]["success"], true);
  return c;
}

TEST(MatchRestore, ASecondServerResumesTheMatchWithTheTimeItHadLeft) {
  TempDir data;
  auto settings = [&](std::chrono::milliseconds takeover) {
    return [&data, takeover](app::Options& o) {
      o.dataDir = data.path().string();
      o.timings.turnTimeout = kTurnTimeout;
      o.timings.takeoverDelay = takeover;
      o.matchSaveEvery = 20ms;
    };
  };
  TestServer first(settings(60s));
  std::vector<std::unique_ptr<WsClient>> players;
  for (const char* name : {"ann", "bob", "cid"}) players.push_back(registered(first, name));
  players[0]->send("create_room", {{"nickname", "ann"}, {"max_players", 3}});
  const std::string roomID = players[0]->readUntil("room_created")["payload"]["room_id"];
  for (std::size_t i = 1; i < players.size(); ++i) {
    players[i]->send("join_room", {{"room_id", roomID}, {"nickname", "p" + std::to_string(i)}});
    players[i]->readUntil("room_joined");
  }
  players[0]->send("start_game");
  // The mover waits a while, then selects a card: a change saved with the
  // turn's clock already running.
  std::string moverName, moverSeat, selected;
  for (std::size_t i = 0; i < players.size(); ++i) {
    Json view = players[i]->readUntil("state_snapshot")["payload"];
    if (view["current_turn"] != view["your_player_id"]) continue;
    moverName = std::vector<std::string>{"ann", "bob", "cid"}[i];
    moverSeat = view["your_player_id"];
    for (const auto& card : view["hand_cards"]) {
      if (card["type_id"] != "culprit") selected = card["uid"];
    }
    std::this_thread::sleep_for(1500ms);
    players[i]->send("select_card", {{"card_uid", selected}});
    EXPECT_EQ(players[i]->readUntil("state_snapshot")["payload"]["turn_phase"], "select_action");
  }
  ASSERT_FALSE(moverSeat.empty());
  std::this_thread::sleep_for(300ms);  // several save rounds

  // The second server restores the match as it starts.
  const auto restoredFrom = std::chrono::steady_clock::now();
  TestServer second(settings(1500ms));
  auto back = std::make_unique<WsClient>(second.host(), second.port());
  back->send("login", {{"username", moverName}, {"password", "secret1"}});
  Json login = back->readUntil("login_result")["payload"];
  ASSERT_EQ(login["active_room"], roomID);
  ASSERT_EQ(login["active_player_id"], moverSeat);
  back->send("rejoin_room", {{"room_id", roomID}, {"player_id", moverSeat}});
  const std::string newID = back->readUntil("game_start")["payload"]["your_player_id"];
  Json view = back->readUntil("state_snapshot")["payload"];
  EXPECT_EQ(view["turn_phase"], "select_action") << "the selection made before the restart";
  EXPECT_EQ(view["current_turn"], newID);
  Json timer = back->readUntil("turn_timer")["payload"];
  EXPECT_EQ(timer["waiting_for"], Json::array({newID}));
  // Its clock ran 1.5 s before the save: a fresh time-out would show 8 s.
  EXPECT_GT(timer["remaining_ms"].get<std::int64_t>(), 0);
  EXPECT_LT(timer["remaining_ms"].get<std::int64_t>(), 6700);
  EXPECT_EQ(back->readUntil("rejoin_result")["payload"]["success"], true);
  back->send("confirm_action", {{"action", "harmony"}});
  // Nobody else came back: each of the other two seats is taken over once
  // the grace (counted from the restore, not from the first server's start)
  // is over.
  std::set<std::string> takenOver;
  while (takenOver.size() < 2) {
    Json msg = back->readUntil("player_bot_takeover", 5s);
    ASSERT_TRUE(msg.is_object()) << "a seat was never taken over";
    takenOver.insert(msg["payload"]["player_id"].get<std::string>());
  }
  EXPECT_GE(std::chrono::steady_clock::now() - restoredFrom, 1500ms);
  EXPECT_FALSE(takenOver.contains(newID));
  // The returning player went over to the loop the restored match runs on.
  back->send("heartbeat");
  back->readUntil("heartbeat_ack");
  auto m = second.hub().findMatch(roomID);
  auto client = second.hub().findClient(newID);
  ASSERT_TRUE(m && client);
  EXPECT_EQ(client->loop(), &m->home.get_inner_executor().context());
}

}  // namespace
}  // namespace quorlane::testing
