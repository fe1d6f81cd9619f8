// The admin page's live panel: the rooms people are in, their matches as
// the match itself sees them, and the hour of history behind the chart.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "admin_fixture.hpp"
#include "support/ws_client.hpp"
#include "util/json.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

// Long enough that nothing expires while a test looks: the idle human's
// turn stays open, and a dropped seat stays away without being taken over.
handler::Timings patientTimings() {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(60000);
  t.takeoverDelay = std::chrono::milliseconds(60000);
  return t;
}

class LiveView : public ::testing::Test {
 protected:
  AdminServer admin_{kAdminPassword, patientTimings()};
  std::string cookie_ = admin_.loginCookie();

  Json live() {
    auto res = admin_.call("GET", "/api/admin/live", cookie_);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.header("Content-Type"), "application/json");
    return util::decode(res.body);
  }

  // Asks until `ready` holds for the rooms (up to 5 s) and gives the last
  // answer's rooms.
  template <class Ready>
  Json roomsOnceReady(Ready ready) {
    Json rooms;
    for (int i = 0; i < 250; ++i) {
      rooms = live()["rooms"];
      if (ready(rooms)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return rooms;
  }
};

TEST_F(LiveView, ListsOnlyRoomsWithPeopleOrMatches) {
  // The test rooms wait with their bots alone: nothing to watch.
  Json fresh = live();
  EXPECT_EQ(fresh["rooms"], Json::array()) << fresh;
  // The chart: the point taken at start-up, then the point of the moment.
  ASSERT_EQ(fresh["history"].size(), 2u) << fresh;
  for (const auto& point : fresh["history"]) {
    EXPECT_EQ(point["online"], 0);
    EXPECT_EQ(point["matches"], 0);
    EXPECT_NEAR(point["at"].get<double>(), static_cast<double>(std::time(nullptr)), 120.0);
  }

  WsClient ws(admin_.server.host(), admin_.server.port());
  ws.send("join_room", {{"room_id", "TEST4"}, {"nickname", "Wren"}});
  ws.readUntil("room_state");
  Json rooms = live()["rooms"];
  ASSERT_EQ(rooms.size(), 1u) << rooms;
  EXPECT_EQ(rooms[0]["room_id"], "TEST4");
  EXPECT_EQ(rooms[0]["state"], "waiting");
  EXPECT_EQ(rooms[0]["max_players"], 4);
  EXPECT_EQ(rooms[0]["seats"].size(), 4u);
  EXPECT_TRUE(rooms[0]["match"].is_null());

  ws.send("leave_room");
  ws.readUntil("room_left");
  EXPECT_EQ(live()["rooms"], Json::array());
}

TEST_F(LiveView, StatisticsCountTheRoomsThePanelLists) {
  auto stats = [&] { return util::decode(admin_.call("GET", "/api/admin/stats", cookie_).body); };
  WsClient seated(admin_.server.host(), admin_.server.port());
  seated.send("join_room", {{"room_id", "TEST5"}, {"nickname", "Wren"}});
  seated.readUntil("room_state");
  WsClient host(admin_.server.host(), admin_.server.port());
  host.send("create_room", {{"nickname", "Host"}, {"max_players", 4}});
  host.readUntil("room_state");
  EXPECT_EQ(live()["rooms"].size(), 2u);
  Json s = stats();
  EXPECT_EQ(s["rooms_in_use"], 2) << s;
  // Every room there is, the idle test rooms among them.
  EXPECT_EQ(s["active_rooms"], 5) << s;
}

TEST_F(LiveView, RunningBotMatchShowsSeatsTurnTimerAndAge) {
  // Logged in, so that a dropped connection keeps its seat.
  ASSERT_TRUE(admin_.server.hub().store->registerUser("alice", "pw1234", "Alice<b>"));
  WsClient ws(admin_.server.host(), admin_.server.port());
  ws.send("login", {{"username", "alice"}, {"password", "pw1234"}});
  ASSERT_EQ(ws.readUntil("login_result")["payload"]["success"], true);
  ws.send("join_room", {{"room_id", "TEST3"}, {"nickname", "Alice<b>"}});
  ws.readUntil("room_state");
  ws.send("start_game");
  std::string me = ws.readUntil("game_start")["payload"]["your_player_id"];

  // The bots play at once until the human has to act; then the match
  // waits for them, with a time-out running.
  auto waitsOnAHuman = [](const Json& rooms) {
    return rooms.size() == 1 && rooms[0]["match"].is_object() &&
           !rooms[0]["match"]["timer_left_ms"].is_null();
  };
  Json rooms = roomsOnceReady(waitsOnAHuman);
  ASSERT_TRUE(waitsOnAHuman(rooms)) << rooms;
  const Json& room = rooms[0];
  EXPECT_EQ(room["room_id"], "TEST3");
  EXPECT_EQ(room["state"], "playing");
  ASSERT_EQ(room["seats"].size(), 3u) << room;
  std::string turnNickname;
  int bots = 0;
  for (const auto& seat : room["seats"]) {
    if (seat["player_id"] == room["match"]["current_player_id"]) turnNickname = seat["nickname"];
    if (seat["is_bot"] == true) {
      ++bots;
      EXPECT_EQ(seat["connected"], false) << seat;
      continue;
    }
    EXPECT_EQ(seat["player_id"], me);
    EXPECT_EQ(seat["nickname"], "Alice<b>");
    EXPECT_EQ(seat["is_host"], true);
    EXPECT_EQ(seat["connected"], true);
    EXPECT_EQ(seat["taken_over"], false);
  }
  EXPECT_EQ(bots, 2);

  const Json first = room["match"];
  EXPECT_FALSE(turnNickname.empty()) << "the player whose turn it is has no seat: " << room;
  EXPECT_EQ(first["current_nickname"], turnNickname);
  EXPECT_GE(first["round"].get<int>(), 1);
  EXPECT_FALSE(first["turn_phase"].get<std::string>().empty());
  std::int64_t left = first["timer_left_ms"];
  EXPECT_GT(left, 0);
  EXPECT_LE(left, 60000);
  EXPECT_GE(first["age_ms"].get<std::int64_t>(), 0);
  EXPECT_LT(first["age_ms"].get<std::int64_t>(), 60000);

  const Json now = live()["history"].back();
  EXPECT_EQ(now["online"], 1) << now;
  EXPECT_EQ(now["matches"], 1) << now;

  // Nothing moves while the human waits: the clock runs down and the match
  // grows older, the rest stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const Json later = live()["rooms"][0]["match"];
  EXPECT_EQ(later["current_player_id"], first["current_player_id"]);
  EXPECT_EQ(later["round"], first["round"]);
  EXPECT_LE(later["timer_left_ms"].get<std::int64_t>(), left - 100);
  EXPECT_GE(later["age_ms"].get<std::int64_t>(), first["age_ms"].get<std::int64_t>() + 100);

  // A dropped connection keeps its seat, shown as away until taken over.
  ws.close();
  auto humanAway = [](const Json& rooms) {
    if (rooms.size() != 1) return false;
    for (const auto& seat : rooms[0]["seats"]) {
      if (seat["is_bot"] == false) return seat["connected"] == false;
    }
    return false;
  };
  rooms = roomsOnceReady(humanAway);
  ASSERT_TRUE(humanAway(rooms)) << rooms;
  EXPECT_TRUE(rooms[0]["match"].is_object()) << rooms;
  for (const auto& seat : rooms[0]["seats"]) EXPECT_EQ(seat["taken_over"], false) << seat;
}

}  // namespace
}  // namespace quorlane::testing
