// Matches outlive the process that ran them. Two matches of registered
// players (one with a guest too) are under way when the server stops: by
// SIGTERM, which saves them after the drain, or by SIGKILL once the periodic
// save has written them. A new process on the same data directory lists the
// rooms again; each player logs in, is offered the seat, rejoins the match
// exactly where it stood and plays it to its settlement. The guest cannot
// come back: the bot logic plays that seat.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/match_store.hpp"
#include "e2e/server_process.hpp"
#include "e2e/view_player.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"
#include "util/json.hpp"

namespace quorlane::testing {
namespace {

using util::Json;
using namespace std::chrono_literals;

struct Player {
  std::string username;  // empty for the guest
  std::unique_ptr<WsClient> ws;
  std::unique_ptr<Seat> seat;
};

struct Table {
  std::string roomID;
  std::vector<Player> players;
};

Json payloadOf(WsClient& ws, const std::string& type) { return ws.readUntil(type, 10s)["payload"]; }

Player registered(unsigned short port, const std::string& username) {
  Player p{username, std::make_unique<WsClient>("127.0.0.1", port), nullptr};
  p.ws->send("register", {{"username", username}, {"password", "secret"}});
  EXPECT_EQ(payloadOf(*p.ws, "register_result")["success"], true);
  p.ws->send("login", {{"username", username}, {"password", "secret"}});
  EXPECT_EQ(payloadOf(*p.ws, "login_result")["success"], true);
  return p;
}

// A room of two registered players and a third, registered or a guest, its
// match just dealt.
Table startMatch(unsigned short port, const std::string& prefix, bool withGuest) {
  Table t;
  t.players.push_back(registered(port, prefix + "host"));
  t.players.push_back(registered(port, prefix + "second"));
  t.players.push_back(withGuest ? Player{"", std::make_unique<WsClient>("127.0.0.1", port), nullptr}
                                : registered(port, prefix + "third"));
  t.players[0].ws->send("create_room", {{"nickname", prefix + "-host"}, {"max_players", 3}});
  t.roomID = util::str(payloadOf(*t.players[0].ws, "room_created"), "room_id");
  for (std::size_t i = 1; i < t.players.size(); ++i) {
    t.players[i].ws->send("join_room", {{"room_id", t.roomID}, {"nickname", prefix + std::to_string(i)}});
    EXPECT_EQ(util::str(payloadOf(*t.players[i].ws, "room_joined"), "room_id"), t.roomID);
  }
  t.players[0].ws->send("start_game");
  for (std::size_t i = 0; i < t.players.size(); ++i) {
    Player& p = t.players[i];
    p.seat = std::make_unique<Seat>(prefix + std::to_string(i), p.ws.get());
    p.seat->id = util::str(payloadOf(*p.ws, "game_start"), "your_player_id");
  }
  return t;
}

// Every seat acts on its views until the match has reached `turnID`; the
// match waits for a human then, with nothing in flight.
void playUntilTurn(Table& t, std::int64_t turnID) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the match never reached turn " << turnID;
    bool reached = false;
    for (Player& p : t.players) {
      while (auto text = p.ws->readText(5ms)) {
        Json msg = util::decode(*text);
        ASSERT_NE(util::str(msg, "type"), "game_end") << "the match ended before the restart";
        if (util::str(msg, "type") == "state_snapshot") p.seat->view = msg["payload"];
      }
      if (util::num(p.seat->view, "turn_id") >= turnID) reached = true;
    }
    if (reached) break;
    for (Player& p : t.players) actOn(*p.seat);
  }
  // Whatever the last moves sent has arrived: every view is the last one.
  for (Player& p : t.players) {
    while (auto text = p.ws->readText(300ms)) {
      Json msg = util::decode(*text);
      if (util::str(msg, "type") == "state_snapshot") p.seat->view = msg["payload"];
    }
  }
}

// The view without the names of connections, which a rejoin renames.
Json position(const Json& view) {
  return Json{{"turn_id", view["turn_id"]},
              {"turn_phase", view["turn_phase"]},
              {"hand_cards", view["hand_cards"]},
              {"harmony_zone", view["harmony_zone"]},
              {"round", view["round_num"]}};
}

class Restart : public ::testing::TestWithParam<bool> {};

TEST_P(Restart, MatchesResumeWhereTheyStoodAndPlayToTheirSettlement) {
  const bool killed = GetParam();
  TempDir data;
  const std::vector<std::pair<std::string, std::string>> env =
      unlimitedRegistrations({{"QUORLANE_SHUTDOWN_DRAIN_MS", "0"}, {"QUORLANE_MATCH_SAVE_MS", "100"}});
  std::vector<Table> tables;
  {
    unsigned short port = freePort();
    ServerProcess server("127.0.0.1:" + std::to_string(port), data.path(), env);
    ASSERT_TRUE(connectWhenReady(port));
    tables.push_back(startMatch(port, "a", false));
    tables.push_back(startMatch(port, "b", true));
    for (Table& t : tables) playUntilTurn(t, 3 + static_cast<std::int64_t>(tables.size()));
    if (killed) {
      // Several periods of the periodic save with nothing changing.
      std::this_thread::sleep_for(1s);
      server.kill();
    } else {
      ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
      ASSERT_EQ(server.waitExit(15s), 0) << server.log();
      EXPECT_NE(server.log().find("Shutdown: 2 running matches saved"), std::string::npos) << server.log();
    }
  }

  unsigned short port = freePort();
  ServerProcess server("127.0.0.1:" + std::to_string(port), data.path(), env);
  auto lobby = connectWhenReady(port);
  ASSERT_TRUE(lobby);
  EXPECT_NE(server.log().find("Matches restored: 2 of 2"), std::string::npos) << server.log();
  lobby->send("list_rooms");
  Json rooms = payloadOf(*lobby, "room_list")["rooms"];
  for (const Table& t : tables) {
    bool listed = false;
    for (const auto& row : rooms)
      listed = listed || (row["room_id"] == t.roomID && row["state"] == "playing");
    EXPECT_TRUE(listed) << t.roomID << " in " << rooms.dump();
  }

  std::vector<Seat*> seats;
  for (Table& t : tables) {
    for (Player& p : t.players) {
      if (p.username.empty()) continue;
      const Json before = position(p.seat->view);
      p.ws = std::make_unique<WsClient>("127.0.0.1", port);
      p.ws->send("login", {{"username", p.username}, {"password", "secret"}});
      Json login = payloadOf(*p.ws, "login_result");
      ASSERT_EQ(login["success"], true);
      ASSERT_EQ(login["active_room"], t.roomID);
      ASSERT_EQ(login["active_player_id"], p.seat->id);
      p.ws->send("rejoin_room", {{"room_id", t.roomID}, {"player_id", p.seat->id}});
      Json start = payloadOf(*p.ws, "game_start");
      EXPECT_EQ(start["rejoin"], true);
      auto seat = std::make_unique<Seat>(p.seat->name, p.ws.get());
      seat->id = util::str(start, "your_player_id");
      seat->view = payloadOf(*p.ws, "state_snapshot");
      EXPECT_EQ(position(seat->view), before) << p.username << " comes back to the match as it stood";
      // The room's seats: the guest's has gone (the bot logic plays it).
      std::vector<std::string> seatIDs;
      const Json roomState = payloadOf(*p.ws, "room_state");
      for (const auto& row : roomState["players"]) seatIDs.push_back(row["player_id"]);
      EXPECT_EQ(seatIDs.size(), t.players[2].username.empty() ? 2u : 3u) << p.username;
      EXPECT_EQ(payloadOf(*p.ws, "rejoin_result")["success"], true);
      p.seat = std::move(seat);
      seats.push_back(p.seat.get());
    }
  }
  playToTheEnd(seats, 60s);
  for (const Seat* s : seats) {
    bool settled = false;
    for (const auto& text : s->texts)
      settled = settled || util::str(util::decode(text), "type") == "settlement_result";
    EXPECT_TRUE(settled) << s->name;
  }
}

// Records the server cannot read (an older version's, a damaged one) are
// each skipped with the reason, the server serves as usual, and the first
// save round deletes them.
TEST(RestartRecords, UnreadableOnesAreSkippedWithTheReason) {
  TempDir data;
  {
    auto store = db::MatchStore::open((data.path() / "matches.db").string());
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_FALSE((*store)->write(
        {{"OLDONE", R"({"version":0,"room_id":"OLDONE"})"}, {"BROKEN", "{\"version\":1,"}}, {}));
  }
  {
    unsigned short port = freePort();
    ServerProcess server("127.0.0.1:" + std::to_string(port), data.path(),
                         {{"QUORLANE_SHUTDOWN_DRAIN_MS", "0"}, {"QUORLANE_MATCH_SAVE_MS", "50"}});
    auto lobby = connectWhenReady(port);
    ASSERT_TRUE(lobby);
    const std::string log = server.log();
    EXPECT_NE(
        log.find("Saved match of room OLDONE skipped: match record refused: match record version 0 is not "
                 "version 1"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Saved match of room BROKEN skipped: match record refused: not JSON"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Matches restored: 0 of 2"), std::string::npos) << log;
    lobby->send("list_rooms");
    const Json rooms = payloadOf(*lobby, "room_list")["rooms"];
    for (const auto& row : rooms) {
      EXPECT_TRUE(util::str(row, "room_id").starts_with("TEST")) << row.dump();
    }
    std::this_thread::sleep_for(300ms);
    lobby.reset();
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    ASSERT_EQ(server.waitExit(15s), 0) << server.log();
  }
  auto store = db::MatchStore::open((data.path() / "matches.db").string());
  ASSERT_TRUE(store);
  auto left = (*store)->loadAll();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

INSTANTIATE_TEST_SUITE_P(Stops, Restart, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "sigkill" : "sigterm"; });

}  // namespace
}  // namespace quorlane::testing
