/*
 * Follows a seat whose player loses the connection and comes back, perhaps under another ID.
 * disconnectPlayer marks the seat and drops its queue, setPlayerBotControlled lets a bot play it
 * meanwhile, and reconnectPlayer installs a new queue and clears both flags. The seat itself stays
 * throughout, with its place in the order, nickname, ready flag and host role. Each test starts
 * from the same three-seat fixture.
 */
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
  // Members are initialised in the order they are declared, so m must come before room, and room
  // before id.
  std::shared_ptr<Manager> m = newManager();
  std::shared_ptr<Room> room = m->createRoom("host", "Hana", 4);
  std::string id = room->id;

  void SetUp() override {
    m->joinRoom(id, "mid", "Mia");
    m->joinRoom(id, "last", "Leo");
    // A ready flag that differs from the default lets the reconnect test see whether it is carried
    // over.
    m->setReady(id, "mid", true);
  }

  // Returns a copy taken under the lock, so a test can compare a seat before and after a change.
  // An unknown ID throws from at().
  Player seat(const std::string& playerID) {
    std::shared_lock lock(room->mu);
    return room->players.at(playerID);
  }
};

TEST_F(ThreeSeats, DisconnectedSeatKeepsItsRowAndHoldsTheRoom) {
  const util::Json rows = room->getPlayerInfos();
  m->disconnectPlayer(id, "host");
  EXPECT_TRUE(m->isPlayerDisconnected(id, "host"));
  EXPECT_FALSE(m->isPlayerDisconnected(id, "mid"));
  EXPECT_EQ(seat("host").send, nullptr);
  EXPECT_EQ(room->getPlayerInfos(), rows);

  m->setPlayerBotControlled(id, "host", true);
  EXPECT_TRUE(seat("host").botControlled);

  m->leaveRoom(id, "mid");
  m->leaveRoom(id, "last");
  // The only seat left is a disconnected one, yet it still counts as a real player, so the room is
  // not removed and its host flag stays.
  ASSERT_EQ(m->getRoom(id), room);
  EXPECT_TRUE(seat("host").isHost);
  EXPECT_EQ(m->listRooms().at(0).at("real_players"), 1);
}

TEST_F(ThreeSeats, UnknownRoomOrSeatIsNotDisconnectedAndChangesNothing) {
  m->disconnectPlayer("NOPE00", "host");
  m->disconnectPlayer(id, "stranger");
  m->setPlayerBotControlled(id, "stranger", true);
  m->setPlayerBotControlled("NOPE00", "host", true);
  EXPECT_FALSE(m->isPlayerDisconnected("NOPE00", "host"));
  EXPECT_FALSE(m->isPlayerDisconnected(id, "stranger"));
  for (const auto& p : {"host", "mid", "last"}) {
    EXPECT_FALSE(seat(p).disconnected) << p;
    EXPECT_FALSE(seat(p).botControlled) << p;
    EXPECT_NE(seat(p).send, nullptr) << p;
  }
}

TEST_F(ThreeSeats, ReconnectMovesTheSeatToTheNewIDInPlace) {
  // Taken before the disconnect, as the reference for what a reconnect must preserve.
  const Player before = seat("mid");
  m->disconnectPlayer(id, "mid");
  m->setPlayerBotControlled(id, "mid", true);
  auto queue = std::make_shared<util::SendQueue>();

  ASSERT_TRUE(m->reconnectPlayer(id, "mid", "mid2", queue));
  // The new ID takes over index 1 rather than going to the end, so the seat order is kept.
  EXPECT_EQ(room->playerOrder, (std::vector<std::string>{"host", "mid2", "last"}));
  EXPECT_FALSE(room->players.contains("mid"));
  const Player after = seat("mid2");
  EXPECT_EQ(after.id, "mid2");
  EXPECT_FALSE(after.disconnected);
  EXPECT_FALSE(after.botControlled);
  EXPECT_EQ(after.send, queue);
  EXPECT_EQ(after.nickname, before.nickname);
  EXPECT_EQ(after.isReady, before.isReady);
  EXPECT_EQ(after.isHost, before.isHost);
  expectSeatInvariants(*room);

  // The grace-period timer still names the old ID: it finds nothing.
  EXPECT_FALSE(m->isPlayerDisconnected(id, "mid"));
  m->setPlayerBotControlled(id, "mid", true);
  EXPECT_FALSE(seat("mid2").botControlled);
}

// With equal old and new IDs the seat must survive its own renaming, and the new ID must not be
// refused as already taken.
TEST_F(ThreeSeats, ReconnectUnderTheSameIDRefreshesQueueAndFlags) {
  m->disconnectPlayer(id, "host");
  m->setPlayerBotControlled(id, "host", true);
  auto queue = std::make_shared<util::SendQueue>();
  ASSERT_TRUE(m->reconnectPlayer(id, "host", "host", queue));
  EXPECT_EQ(room->playerOrder, (std::vector<std::string>{"host", "mid", "last"}));
  EXPECT_EQ(seat("host").send, queue);
  EXPECT_FALSE(seat("host").disconnected);
  EXPECT_FALSE(seat("host").botControlled);
  EXPECT_TRUE(seat("host").isHost);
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
  // With the seat already disconnected, a refused attempt that still cleared the flag or installed
  // its queue would show below.
  m->disconnectPlayer(id, "mid");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const util::Json rows = room->getPlayerInfos();
    EXPECT_FALSE(m->reconnectPlayer(c.roomID.empty() ? id : c.roomID, c.oldID, c.newID,
                                    std::make_shared<util::SendQueue>()));
    EXPECT_EQ(room->getPlayerInfos(), rows);
    EXPECT_TRUE(m->isPlayerDisconnected(id, "mid"));
    EXPECT_EQ(seat("mid").send, nullptr);
    expectSeatInvariants(*room);
  }
}

}  // namespace
}  // namespace quorlane::room
