#include "room/manager.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "seat_invariants.hpp"

namespace quorlane::room {
namespace {

using testing::expectSeatInvariants;

std::string hostOf(const Room& room) {
  std::shared_lock lock(room.mu);
  std::string host;
  for (const auto& [id, seat] : room.Players) {
    if (seat.IsHost) host += (host.empty() ? "" : ",") + id;
  }
  return host;
}

std::vector<std::string> orderOf(const Room& room) {
  std::shared_lock lock(room.mu);
  return room.PlayerOrder;
}

void setState(Room& room, std::string_view state) {
  std::unique_lock lock(room.mu);
  room.State = state;
}

util::Json rowOf(const Manager& m, const std::string& roomID) {
  for (const auto& row : m.ListRooms()) {
    if (row.at("room_id") == roomID) return row;
  }
  return nullptr;
}

TEST(CreateRoom, SeatsOnlyTheHostWithAFullSizeQueue) {
  auto m = NewManager();
  auto room = m->CreateRoom("host", "Alice", 5);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(m->GetRoom(room->ID), room);

  ASSERT_EQ(room->ID.size(), 6u);
  EXPECT_EQ(room->ID.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << room->ID;
  EXPECT_EQ(room->State, "waiting");
  EXPECT_EQ(room->MaxPlayers, 5);
  EXPECT_EQ(room->HarmonyTarget, 0);
  EXPECT_FALSE(room->ChaosMode);
  EXPECT_EQ(room->PlayerOrder, std::vector<std::string>{"host"});
  EXPECT_EQ(room->GetPlayerInfos(), util::Json::parse(R"([{"player_id":"host","nickname":"Alice",
      "is_ready":false,"is_host":true,"is_bot":false}])"));

  const Player& seat = room->Players.at("host");
  ASSERT_NE(seat.Send, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(seat.Send->push("m")) << i;
  EXPECT_FALSE(seat.Send->push("overflow"));
}

TEST(CreateRoom, DrawsDistinctIDs) {
  auto m = NewManager();
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.insert(m->CreateRoom("p" + std::to_string(i), "n", 3)->ID);
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(m->RoomCount(), 50u);
}

TEST(CreateTestRoom, FillsAllButOneSeatWithReadyBots) {
  struct Case {
    std::string id;
    int count;
    std::vector<std::string> nicknames;
  };
  const std::vector<Case> cases = {
      {"TEST3", 3, {"Bot-A", "Bot-B"}},
      {"TEST4", 4, {"Bot-A", "Bot-B", "Bot-C"}},
      {"TEST6", 6, {"Bot-A", "Bot-B", "Bot-C", "Bot-D", "Bot-E"}},
      {"BOT_Q7Z2K1", 7, {"Bot-A", "Bot-B", "Bot-C", "Bot-D", "Bot-E", "Bot-A"}},
  };
  auto m = NewManager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto room = m->CreateTestRoom(c.id, c.count);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->State, "waiting");
    EXPECT_EQ(room->MaxPlayers, c.count);
    util::Json expected = util::Json::array();
    for (std::size_t i = 0; i < c.nicknames.size(); ++i) {
      expected.push_back({{"player_id", "bot_" + c.id + "_" + std::to_string(i)},
                          {"nickname", c.nicknames[i]},
                          {"is_ready", true},
                          {"is_host", false},
                          {"is_bot", true}});
    }
    EXPECT_EQ(room->GetPlayerInfos(), expected);
    expectSeatInvariants(*room);
  }
}

TEST(CreateTestRoom, NeverReplacesALiveRoom) {
  auto m = NewManager();
  auto first = m->CreateTestRoom("TEST4", 4);
  m->JoinRoom("TEST4", "human", "H");
  EXPECT_EQ(m->CreateTestRoom("TEST4", 6), nullptr);
  EXPECT_EQ(m->GetRoom("TEST4"), first);
  EXPECT_EQ(orderOf(*first).size(), 4u);
}

TEST(JoinRoom, FirstHumanInABotFilledRoomBecomesHost) {
  auto m = NewManager();
  m->CreateTestRoom("TEST5", 5);
  // A stray flag on a bot is not a host: the first human still takes over.
  {
    auto room = m->GetRoom("TEST5");
    std::unique_lock lock(room->mu);
    room->Players.at("bot_TEST5_0").IsHost = true;
  }
  auto room = m->JoinRoom("TEST5", "h1", "One");
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(hostOf(*room), "h1");
  expectSeatInvariants(*room);

  auto made = m->CreateRoom("owner", "O", 4);
  ASSERT_NE(m->JoinRoom(made->ID, "guest", "G"), nullptr);
  EXPECT_EQ(hostOf(*made), "owner");
  EXPECT_FALSE(made->Players.at("guest").IsReady);
  ASSERT_NE(made->Players.at("guest").Send, nullptr);
}

TEST(JoinRoom, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    std::int64_t capacity;
    std::string_view state;
    std::string joinID;
    std::string roomID;  // empty: the room just made
  };
  const std::vector<Case> cases = {
      {"full room", 2, kStateWaiting, "new", ""},
      {"playing with a free seat", 4, kStatePlaying, "new", ""},
      {"ID already seated", 4, kStateWaiting, "guest", ""},
      {"unknown room", 4, kStateWaiting, "new", "NOPE00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = NewManager();
    auto room = m->CreateRoom("host", "H", c.capacity);
    ASSERT_NE(m->JoinRoom(room->ID, "guest", "G"), nullptr);
    m->SetReady(room->ID, "guest", true);
    setState(*room, c.state);
    const util::Json before = room->GetPlayerInfos();

    EXPECT_EQ(m->JoinRoom(c.roomID.empty() ? room->ID : c.roomID, c.joinID, "Again"), nullptr);
    EXPECT_EQ(room->GetPlayerInfos(), before);
    EXPECT_EQ(room->State, c.state);
  }
}

TEST(LeaveRoom, HostPassesToFirstHumanInSeatOrderSkippingBots) {
  auto m = NewManager();
  auto room = m->CreateTestRoom("TEST6", 6);
  m->LeaveRoom("TEST6", "bot_TEST6_0");  // frees a second seat for humans
  for (auto id : {"h1", "h2"}) ASSERT_NE(m->JoinRoom("TEST6", id, id), nullptr);
  ASSERT_EQ(orderOf(*room), (std::vector<std::string>{"bot_TEST6_1", "bot_TEST6_2", "bot_TEST6_3",
                                                      "bot_TEST6_4", "h1", "h2"}));
  m->SetReady("TEST6", "h2", true);

  m->LeaveRoom("TEST6", "h2");  // not the host: nothing moves
  EXPECT_EQ(hostOf(*room), "h1");
  ASSERT_NE(m->JoinRoom("TEST6", "h3", "h3"), nullptr);
  m->LeaveRoom("TEST6", "h1");
  EXPECT_EQ(hostOf(*room), "h3");
  EXPECT_FALSE(room->Players.at("h3").IsReady);

  auto made = m->CreateRoom("a", "A", 4);
  for (auto id : {"b", "c"}) m->JoinRoom(made->ID, id, id);
  m->LeaveRoom(made->ID, "a");
  EXPECT_EQ(hostOf(*made), "b");
  EXPECT_EQ(orderOf(*made), (std::vector<std::string>{"b", "c"}));
  expectSeatInvariants(*room);
  expectSeatInvariants(*made);
}

TEST(LeaveRoom, EmptiedTestRoomGoesBackToWaitingWithItsBots) {
  auto m = NewManager();
  auto room = m->CreateTestRoom("TEST5", 5);
  m->JoinRoom("TEST5", "h1", "One");
  setState(*room, kStatePlaying);

  m->LeaveRoom("TEST5", "h1");
  EXPECT_EQ(m->GetRoom("TEST5"), room);
  EXPECT_EQ(room->State, "waiting");
  EXPECT_EQ(hostOf(*room), "");
  EXPECT_EQ(orderOf(*room).size(), 4u);
  EXPECT_EQ(rowOf(*m, "TEST5"), util::Json::parse(R"({"room_id":"TEST5","state":"waiting",
      "player_count":4,"real_players":0,"max_players":5})"));
  expectSeatInvariants(*room);
}

TEST(LeaveRoom, LastHumanTakesOtherRoomsAwayWhateverTheirState) {
  struct Case {
    std::string name;
    bool botRoom;
    std::string_view state;
  };
  const std::vector<Case> cases = {
      {"player-made, waiting", false, kStateWaiting},
      {"player-made, playing", false, kStatePlaying},
      {"bot room, playing", true, kStatePlaying},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = NewManager();
    std::shared_ptr<Room> room;
    if (c.botRoom) {
      room = m->CreateTestRoom("BOT_AB12CD", 4);
      m->JoinRoom(room->ID, "h1", "One");
    } else {
      room = m->CreateRoom("h1", "One", 4);
    }
    setState(*room, c.state);

    m->LeaveRoom(room->ID, "h1");
    EXPECT_EQ(m->GetRoom(room->ID), nullptr);
    EXPECT_EQ(m->RoomCount(), 0u);
    // A holder's reference stays valid after the room left the registry.
    EXPECT_EQ(orderOf(*room).size(), c.botRoom ? 3u : 0u);
  }
}

TEST(LeaveRoom, UnknownSeatOrRoomChangesNothing) {
  auto m = NewManager();
  auto room = m->CreateRoom("h1", "One", 4);
  m->LeaveRoom(room->ID, "stranger");
  m->LeaveRoom("NOPE00", "h1");
  EXPECT_EQ(m->GetRoom(room->ID), room);
  EXPECT_EQ(hostOf(*room), "h1");
}

TEST(SetReady, NeedsAKnownSeatAndIgnoresTheState) {
  auto m = NewManager();
  auto room = m->CreateRoom("h1", "One", 4);
  setState(*room, kStatePlaying);
  EXPECT_FALSE(m->SetReady("NOPE00", "h1", true));
  EXPECT_FALSE(m->SetReady(room->ID, "stranger", true));
  EXPECT_TRUE(m->SetReady(room->ID, "h1", true));
  EXPECT_TRUE(room->Players.at("h1").IsReady);
  EXPECT_TRUE(m->SetReady(room->ID, "h1", false));
  EXPECT_FALSE(room->Players.at("h1").IsReady);
}

TEST(ListRooms, EmptyRegistryGivesEmptyArrayAndRowsCountEverySeat) {
  auto m = NewManager();
  EXPECT_EQ(m->ListRooms(), util::Json::array());

  auto made = m->CreateRoom("h1", "One", 6);
  m->CreateTestRoom("TEST3", 3);
  m->JoinRoom("TEST3", "h2", "Two");
  setState(*made, kStatePlaying);
  EXPECT_EQ(m->ListRooms().size(), 2u);
  EXPECT_EQ(rowOf(*m, made->ID), (util::Json{{"room_id", made->ID}, {"state", "playing"}, {"player_count", 1},
                                             {"real_players", 1}, {"max_players", 6}}));
  EXPECT_EQ(rowOf(*m, "TEST3"), util::Json::parse(R"({"room_id":"TEST3","state":"waiting",
      "player_count":3,"real_players":1,"max_players":3})"));
}

TEST(FindRoomByUsername, MatchesHumanSeatsExactlyAndNeverBots) {
  auto m = NewManager();
  EXPECT_FALSE(m->FindRoomByUsername("alice").has_value());

  auto room = m->CreateTestRoom("TEST4", 4);
  {
    std::unique_lock lock(room->mu);
    room->Players.at("bot_TEST4_1").Username = "alice";
  }
  EXPECT_FALSE(m->FindRoomByUsername("alice").has_value());

  m->JoinRoom("TEST4", "conn1", "Alice");
  {
    std::unique_lock lock(room->mu);
    room->Players.at("conn1").Username = "alice";
  }
  auto found = m->FindRoomByUsername("alice");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->RoomID, "TEST4");
  EXPECT_EQ(found->PlayerID, "conn1");
  EXPECT_FALSE(m->FindRoomByUsername("Alice").has_value());
  EXPECT_FALSE(m->FindRoomByUsername("alice ").has_value());
}

}  // namespace
}  // namespace quorlane::room
