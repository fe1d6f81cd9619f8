// Matches outlive the instance they run on. Three matches, one made on each
// instance and each with a player of every instance, are played while each
// instance in turn is stopped with SIGTERM and started again (a rolling
// deploy), and then one of the instances holding matches is SIGKILLed.
// Players whose own instance went reconnect to a live one and rejoin; the
// others stay seated. Every match ends with its settlement, nobody is dealt
// a second match, and no seat is doubled.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/cluster_e2e.hpp"

namespace quorlane::testing::cluster_e2e {
namespace {

constexpr int kRooms = 3;
constexpr int kPlayersPerRoom = 3;
// Moves a room may make between two faults: matches are still running at
// each of them.
constexpr int kMovesBetweenFaults = 4;

struct Player {
  std::string username;
  int instance = 0;  // where its connection goes
  std::unique_ptr<WsClient> conn;
  std::string token;
  int room = 0;
  std::string roomId;
  Seat seat{"", nullptr};
  int dealt = 0;  // game_start of a new match (not a rejoin)
  int settlements = 0;
  int ends = 0;
  int reconnects = 0;
  // A repeated view came (the match resumed elsewhere): a move sent for it
  // may have been lost, and is sent again; a refusal of that repeat is no
  // fault (the first one arrived after all).
  bool resending = false;
  bool lastSendRepeated = false;
  std::vector<std::string> refusedRepeats;
  std::vector<std::string> refusedStale;
  // The ids of the seats of the latest view, as the latest room_state names
  // them.
  std::map<std::string, std::string> renamed;
  Json lastRoomState;
};

class ClusterHandover : public ClusterOfExecutables {
 protected:
  bool alive(int i) { return alive_[i]; }

  // Who sits where now, by nickname: a rejoin gives its player a new id,
  // which a view made before it does not know.
  static void noteRenames(Player& p) {
    std::map<std::string, std::string> idOf;
    for (const auto& seat : p.lastRoomState["players"])
      idOf[util::str(seat, "nickname")] = util::str(seat, "player_id");
    p.renamed.clear();
    for (const auto& seat : p.seat.view["players"]) {
      std::string id = util::str(seat, "player_id");
      auto it = idOf.find(util::str(seat, "nickname"));
      p.renamed[id] = it == idOf.end() ? id : it->second;
    }
  }

  // Whether a seat of the player's view has been renamed since.
  static bool renamedSince(const Player& p) {
    return std::any_of(p.renamed.begin(), p.renamed.end(), [](const auto& r) { return r.first != r.second; });
  }

  // One message that came for the player.
  void take(Player& p, const std::string& text) {
    Json msg = util::decode(text);
    std::string type = util::str(msg, "type");
    const Json& payload = msg["payload"];
    if (type == "game_start") {
      if (!util::boolean(payload, "rejoin")) ++p.dealt;
      p.seat.id = util::str(payload, "your_player_id");
    } else if (type == "state_snapshot") {
      if (payload == p.seat.view) {
        p.seat.actedOn.clear();
        p.resending = true;
      }
      p.seat.view = payload;
      noteRenames(p);
    } else if (type == "settlement_result") {
      ++p.settlements;
    } else if (type == "game_end") {
      ++p.ends;
      p.seat.sawEnd = true;
    } else if (type == "room_state") {
      p.lastRoomState = payload;
      noteRenames(p);
      if (p.seat.sawEnd) p.seat.backInRoom = true;
    } else if (type == "error") {
      if (p.lastSendRepeated) {
        p.refusedRepeats.push_back(text);
      } else if (renamedSince(p)) {
        // A player came back meanwhile under a new id, which the view that
        // move was made from did not know yet: the move is made again from
        // the seats as they are.
        p.refusedStale.push_back(text);
        for (auto& seat : p.seat.view["players"]) seat["player_id"] = p.renamed[util::str(seat, "player_id")];
        p.seat.actedOn.clear();
      } else {
        ADD_FAILURE() << p.username << " was refused: " << text << "\nview: " << p.seat.view.dump();
      }
    } else if (type == "room_left") {
      ADD_FAILURE() << p.username << " was told it left room " << p.roomId;
    }
  }

  void readAll(Player& p) {
    while (auto text = p.conn->readText(std::chrono::milliseconds(2))) take(p, *text);
  }

  // The player's instance went: it connects to a live one, logs in with its
  // token and rejoins its seat, as after a dropped connection.
  void comeBack(Player& p) {
    ++p.reconnects;
    auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      for (int step = 1; step <= 3 && !alive(p.instance); ++step) p.instance = (p.instance + 1) % 3;
      if (!p.conn || p.conn->closed()) p.conn = connect(p.instance);
      ASSERT_TRUE(p.conn);
      p.seat.ws = p.conn.get();
      Json login;
      try {
        login = logIn(*p.conn, {{"token", p.token}});
        if (login["active_room"] == p.roomId)
          p.conn->send("rejoin_room", {{"room_id", p.roomId}, {"player_id", login["active_player_id"]}});
      } catch (const std::exception&) {
        // That instance is stopping too.
        p.conn.reset();
        std::this_thread::sleep_for(100ms);
        continue;
      }
      if (login["active_room"] != p.roomId) {
        // Not listed anywhere yet: its room is being taken over.
        std::this_thread::sleep_for(100ms);
        continue;
      }
      auto until = Clock::now() + 8s;
      while (Clock::now() < until) {
        auto text = p.conn->readText(std::chrono::milliseconds(200));
        if (!text) {
          if (p.conn->closed()) break;
          continue;
        }
        Json msg = util::decode(*text);
        std::string type = util::str(msg, "type");
        if (type == "rejoin_result" && util::boolean(msg["payload"], "success")) return;
        if (type == "error") break;  // the room's old instance still listed it: again
        take(p, *text);
      }
      std::this_thread::sleep_for(200ms);
    }
    FAIL() << p.username << " could not come back to room " << p.roomId;
  }

  // One round over every player: what came is read, a player whose
  // connection went comes back, and each plays what its view asks while
  // its room may still move.
  void pump() {
    for (auto& p : players_) {
      if (p.seat.backInRoom) continue;
      if (!p.conn || p.conn->closed()) {
        p.conn.reset();
        comeBack(p);
        if (HasFatalFailure()) return;
      }
      readAll(p);
      if (p.seat.sawEnd || budget_[p.room] <= 0) continue;
      auto before = p.seat.actedOn.size();
      try {
        actOn(p.seat);
      } catch (const std::exception&) {
        // The instance closed the connection meanwhile: the move is sent
        // again from the view the player gets when it is back.
        p.conn.reset();
        p.seat.actedOn.clear();
        continue;
      }
      if (p.seat.actedOn.size() != before) {
        --budget_[p.room];
        p.lastSendRepeated = p.resending;
        p.resending = false;
      }
    }
  }

  bool allOver() const {
    return std::all_of(players_.begin(), players_.end(), [](const Player& p) { return p.seat.backInRoom; });
  }

  // Lets each room make a few moves (or end), then returns.
  void playFor(int moves) {
    for (auto& b : budget_) b = moves;
    auto deadline = Clock::now() + 60s;
    auto spent = [&] {
      for (int r = 0; r < kRooms; ++r) {
        bool over = true;
        for (const auto& p : players_) {
          if (p.room == r && !p.seat.sawEnd) over = false;
        }
        if (budget_[r] > 0 && !over) return false;
      }
      return true;
    };
    while (!spent() && Clock::now() < deadline) {
      pump();
      if (HasFatalFailure()) return;
    }
    // What those moves set off arrives.
    for (auto until = Clock::now() + 300ms; Clock::now() < until;) pump();
  }

  void stopGracefully(int i) {
    ASSERT_EQ(::kill(process(i).pid(), SIGTERM), 0);
    alive_[i] = false;
    EXPECT_EQ(process(i).waitExit(60s), 0) << process(i).log();
  }

  void restart(int i) {
    pastLogs_ += "\n--- instance " + std::to_string(i) + " before its restart:\n" + process(i).log();
    start(instances_[i]);
    ASSERT_TRUE(process(i).waitForLog("Test rooms: TEST3, TEST4, TEST5, TEST6", 30s)) << process(i).log();
    alive_[i] = true;
  }

  // The rooms the instance's current process took over, by its log.
  std::vector<std::string> takenBy(int i) {
    std::vector<std::string> rooms;
    std::string log = process(i).log();
    for (const auto& p : players_) {
      if (log.find("room " + p.roomId + " taken over") != std::string::npos &&
          std::find(rooms.begin(), rooms.end(), p.roomId) == rooms.end())
        rooms.push_back(p.roomId);
    }
    return rooms;
  }

  // On a failure, what every instance logged.
  void TearDown() override {
    if (!HasFailure()) return;
    std::string logs = pastLogs_;
    for (int i = 0; i < 3; ++i) {
      if (instances_[i].process) logs += "\n--- instance " + std::to_string(i) + ":\n" + process(i).log();
    }
    std::cout << logs << "\n";
  }

  std::string pastLogs_;
  std::vector<Player> players_;
  int budget_[kRooms] = {};
  bool alive_[3] = {true, true, true};
};

TEST_F(ClusterHandover, MatchesGoOnThroughARollingDeployAndACrashAndEachEndsOnce) {
  // Nine accounts, each made where it connects: player j's connection goes
  // to instance j % 3.
  players_.resize(kRooms * kPlayersPerRoom);
  for (std::size_t j = 0; j < players_.size(); ++j) {
    auto& p = players_[j];
    p.username = "deploy" + std::to_string(j);
    p.instance = static_cast<int>(j % 3);
    p.room = static_cast<int>(j / kPlayersPerRoom);
    p.seat.name = p.username;
    p.conn = connect(p.instance);
    ASSERT_TRUE(p.conn);
    p.seat.ws = p.conn.get();
    p.conn->send("register", {{"username", p.username}, {"password", "secret-" + p.username}});
    ASSERT_EQ(payloadOf(*p.conn, "register_result")["success"], true);
    Json login = logIn(*p.conn, {{"username", p.username}, {"password", "secret-" + p.username}});
    ASSERT_EQ(login["success"], true) << login.dump();
    p.token = util::str(login, "token");
  }
  // Room r is made on instance r, by its player there; the two others join
  // from their instances.
  for (int r = 0; r < kRooms; ++r) {
    Player& host = players_[r * kPlayersPerRoom + r];
    std::string hostId;
    std::string roomId = createRoom(*host.conn, host.username, kPlayersPerRoom, hostId);
    ASSERT_FALSE(roomId.empty());
    for (int k = 0; k < kPlayersPerRoom; ++k) {
      Player& p = players_[r * kPlayersPerRoom + k];
      p.roomId = roomId;
      p.seat.id = &p == &host ? hostId : joinFromAfar(*p.conn, roomId, p.username);
      ASSERT_FALSE(p.seat.id.empty());
    }
    host.conn->send("start_game");
  }
  playFor(kMovesBetweenFaults);
  if (HasFatalFailure()) return;

  // The rolling deploy: each instance stopped and started again in turn.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("deploying instance " + std::to_string(i));
    stopGracefully(i);
    if (HasFatalFailure()) return;
    std::string log = process(i).log();
    // Its own room's match at least was running, and went to another.
    EXPECT_NE(log.find(" matches handed over in "), std::string::npos) << log;
    EXPECT_EQ(log.find("not taken over within"), std::string::npos) << log;
    restart(i);
    if (HasFatalFailure()) return;
    playFor(kMovesBetweenFaults);
    if (HasFatalFailure()) return;
  }
  // Every room is somewhere: on the instances that were not stopped since
  // they took it.
  std::vector<std::string> first = takenBy(0);
  std::vector<std::string> second = takenBy(1);
  int victim = first.size() >= second.size() ? 0 : 1;
  ASSERT_FALSE(takenBy(victim).empty()) << "no instance holds a match to crash with";

  // Then a crash.
  process(victim).kill();
  alive_[victim] = false;
  auto deadline = Clock::now() + 120s;
  for (auto& b : budget_) b = 1'000;
  while (!allOver() && Clock::now() < deadline) {
    pump();
    if (HasFatalFailure()) return;
  }
  std::string views;
  for (const auto& p : players_) {
    if (!p.seat.backInRoom) views += "\n" + p.username + " in " + p.roomId + ": " + p.seat.view.dump();
  }
  ASSERT_TRUE(allOver()) << "matches did not end:" << views;

  bool tookFromVictim = false;
  for (int i = 0; i < 3; ++i) {
    if (i != victim && process(i).log().find("taken over from instance") != std::string::npos)
      tookFromVictim = true;
  }
  EXPECT_TRUE(tookFromVictim);
  for (const auto& p : players_) {
    SCOPED_TRACE(p.username);
    // One match, dealt once, ended once with its settlement.
    EXPECT_EQ(p.dealt, 1);
    EXPECT_EQ(p.settlements, 1);
    EXPECT_EQ(p.ends, 1);
    // Back in its room, in one seat of its own among three.
    const Json& players = p.lastRoomState["players"];
    ASSERT_TRUE(players.is_array()) << p.lastRoomState.dump();
    EXPECT_EQ(players.size(), static_cast<std::size_t>(kPlayersPerRoom)) << p.lastRoomState.dump();
    std::set<std::string> ids;
    std::set<std::string> names;
    for (const auto& seat : players) {
      ids.insert(util::str(seat, "player_id"));
      names.insert(util::str(seat, "nickname"));
    }
    EXPECT_EQ(ids.size(), players.size()) << p.lastRoomState.dump();
    EXPECT_EQ(names.size(), players.size()) << p.lastRoomState.dump();
    EXPECT_TRUE(ids.contains(p.seat.id)) << p.lastRoomState.dump();
    EXPECT_EQ(util::str(p.lastRoomState, "room_id"), p.roomId);
  }
  int reconnects = 0;
  int repeats = 0;
  for (const auto& p : players_) {
    reconnects += p.reconnects;
    repeats += static_cast<int>(p.refusedRepeats.size() + p.refusedStale.size());
  }
  // How long each match stood still when it moved, as the instances that
  // took it over logged it.
  std::string logs = pastLogs_;
  for (int i = 0; i < 3; ++i) logs += process(i).log();
  std::cout << "[ handover ] matches stood still (ms):";
  for (std::size_t at = 0; (at = logs.find(" ms after its last record", at)) != std::string::npos; ++at) {
    std::size_t from = logs.rfind(", ", at);
    std::cout << " " << logs.substr(from + 2, at - from - 2);
  }
  std::cout << "\n[ handover ] reconnects " << reconnects << ", moves refused as repeated or stale "
            << repeats << "\n";
}

}  // namespace
}  // namespace quorlane::testing::cluster_e2e
