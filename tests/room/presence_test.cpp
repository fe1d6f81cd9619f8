#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "room/manager.hpp"
#include "seat_invariants.hpp"

namespace quorlane::room {
namespace {

using testing::expectSeatInvariants;

// A room made by "host" with "mid" and "last" seated after it.
struct ThreeSeats : ::testing::Test {
  std::shared_ptr<Manager> m = NewManager();
  std::shared_ptr<Room> room = m->CreateRoom("host", "Hana", 4);
  std::string id = room->ID;

  void SetUp() override {
    m->JoinRoom(id, "mid", "Mia");
    m->JoinRoom(id, "last", "Leo");
    m->SetReady(id, "mid", true);
  }

  Player seat(const std::string& playerID) {
    std::shared_lock lock(room->mu);
    return room->Players.at(playerID);
  }
};

TEST_F(ThreeSeats, DisconnectedSeatKeepsItsRowAndHoldsTheRoom) {
  const util::Json rows = room->GetPlayerInfos();
  m->DisconnectPlayer(id, "host");
  EXPECT_TRUE(m->IsPlayerDisconnected(id, "host"));
  EXPECT_FALSE(m->IsPlayerDisconnected(id, "mid"));
  EXPECT_EQ(seat("host").Send, nullptr);
  EXPECT_EQ(room->GetPlayerInfos(), rows);

  m->SetPlayerBotControlled(id, "host", true);
  EXPECT_TRUE(seat("host").BotControlled);

  m->LeaveRoom(id, "mid");
  m->LeaveRoom(id, "last");
  ASSERT_EQ(m->GetRoom(id), room);
  EXPECT_TRUE(seat("host").IsHost);
  EXPECT_EQ(m->ListRooms().at(0).at("real_players"), 1);
}

TEST_F(ThreeSeats, UnknownRoomOrSeatIsNotDisconnectedAndChangesNothing) {
  m->DisconnectPlayer("NOPE00", "host");
  m->DisconnectPlayer(id, "stranger");
  m->SetPlayerBotControlled(id, "stranger", true);
  m->SetPlayerBotControlled("NOPE00", "host", true);
  EXPECT_FALSE(m->IsPlayerDisconnected("NOPE00", "host"));
  EXPECT_FALSE(m->IsPlayerDisconnected(id, "stranger"));
  for (const auto& p : {"host", "mid", "last"}) {
    EXPECT_FALSE(seat(p).Disconnected) << p;
    EXPECT_FALSE(seat(p).BotControlled) << p;
    EXPECT_NE(seat(p).Send, nullptr) << p;
  }
}

TEST_F(ThreeSeats, ReconnectMovesTheSeatToTheNewIDInPlace) {
  const Player before = seat("mid");
  m->DisconnectPlayer(id, "mid");
  m->SetPlayerBotControlled(id, "mid", true);
  auto queue = std::make_shared<util::SendQueue>();

  ASSERT_TRUE(m->ReconnectPlayer(id, "mid", "mid2", queue));
  EXPECT_EQ(room->PlayerOrder, (std::vector<std::string>{"host", "mid2", "last"}));
  EXPECT_FALSE(room->Players.contains("mid"));
  const Player after = seat("mid2");
  EXPECT_EQ(after.ID, "mid2");
  EXPECT_FALSE(after.Disconnected);
  EXPECT_FALSE(after.BotControlled);
  EXPECT_EQ(after.Send, queue);
  EXPECT_EQ(after.Nickname, before.Nickname);
  EXPECT_EQ(after.IsReady, before.IsReady);
  EXPECT_EQ(after.IsHost, before.IsHost);
  expectSeatInvariants(*room);

  // The grace-period timer still names the old ID: it finds nothing.
  EXPECT_FALSE(m->IsPlayerDisconnected(id, "mid"));
  m->SetPlayerBotControlled(id, "mid", true);
  EXPECT_FALSE(seat("mid2").BotControlled);
}

TEST_F(ThreeSeats, ReconnectUnderTheSameIDRefreshesQueueAndFlags) {
  m->DisconnectPlayer(id, "host");
  m->SetPlayerBotControlled(id, "host", true);
  auto queue = std::make_shared<util::SendQueue>();
  ASSERT_TRUE(m->ReconnectPlayer(id, "host", "host", queue));
  EXPECT_EQ(room->PlayerOrder, (std::vector<std::string>{"host", "mid", "last"}));
  EXPECT_EQ(seat("host").Send, queue);
  EXPECT_FALSE(seat("host").Disconnected);
  EXPECT_FALSE(seat("host").BotControlled);
  EXPECT_TRUE(seat("host").IsHost);
}

TEST_F(ThreeSeats, RefusedReconnectsChangeNothing) {
  struct Case {
    std::string name, roomID, oldID, newID;
  };
  const std::vector<Case> cases = {
      {"unknown room", "NOPE00", "mid", "fresh"},
      {"unknown old ID", "", "gone", "fresh"},
      {"new ID names another seat", "", "mid", "last"},
  };
  m->DisconnectPlayer(id, "mid");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const util::Json rows = room->GetPlayerInfos();
    EXPECT_FALSE(m->ReconnectPlayer(c.roomID.empty() ? id : c.roomID, c.oldID, c.newID,
                                    std::make_shared<util::SendQueue>()));
    EXPECT_EQ(room->GetPlayerInfos(), rows);
    EXPECT_TRUE(m->IsPlayerDisconnected(id, "mid"));
    EXPECT_EQ(seat("mid").Send, nullptr);
    expectSeatInvariants(*room);
  }
}

}  // namespace
}  // namespace quorlane::room
