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

// Joins the IDs of all seats flagged as host with commas, so comparing with one ID also proves
// there is no second host. The result is empty when nobody is host.
std::string hostOf(const Room& room) {
  std::shared_lock lock(room.mu);
  std::string host;
  for (const auto& [id, seat] : room.players) {
    if (seat.isHost) host += (host.empty() ? "" : ",") + id;
  }
  return host;
}

std::vector<std::string> orderOf(const Room& room) {
  std::shared_lock lock(room.mu);
  return room.playerOrder;
}

// Sets the state behind the Manager's back, since these tests start no match. The lock is released
// on return, before the next Manager call.
void setState(Room& room, RoomState state) {
  std::unique_lock lock(room.mu);
  room.state = state;
}

// Finds the row by ID, so callers need not rely on the order of listRooms. A missing room gives a
// JSON null, which fails the comparison with an expected row instead of throwing.
util::Json rowOf(const Manager& m, const std::string& roomID) {
  for (const auto& row : m.listRooms()) {
    if (row.at("room_id") == roomID) return row;
  }
  return nullptr;
}

TEST(CreateRoom, SeatsOnlyTheHostWithAFullSizeQueue) {
  auto m = newManager();
  auto room = m->createRoom("host", "Alice", 5);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(m->getRoom(room->id), room);

  ASSERT_EQ(room->id.size(), 6u);
  EXPECT_EQ(room->id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos)
      << room->id;
  EXPECT_EQ(room->state, RoomState::Waiting);
  EXPECT_EQ(room->maxPlayers, 5);
  EXPECT_EQ(room->harmonyTarget, 0);
  EXPECT_FALSE(room->chaosMode);
  EXPECT_EQ(room->playerOrder, std::vector<std::string>{"host"});
  EXPECT_EQ(room->getPlayerInfos(), util::Json::parse(R"([{"player_id":"host","nickname":"Alice",
      "is_ready":false,"is_host":true,"is_bot":false}])"));

  const Player& seat = room->players.at("host");
  ASSERT_NE(seat.send, nullptr);
  // Nothing drains the queue here, so it takes exactly 256 messages and the 257th push is refused.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(seat.send->push("m")) << i;
  EXPECT_FALSE(seat.send->push("overflow"));
}

TEST(CreateRoom, DrawsDistinctIDs) {
  auto m = newManager();
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.insert(m->createRoom("p" + std::to_string(i), "n", 3)->id);
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(m->roomCount(), 50u);
}

// A room for n gets n - 1 bots, numbered from 0 in their IDs. There are five nicknames and they
// repeat: in the room for 7 the sixth bot, index 5, is "Bot-A" again while its ID stays unique.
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
  auto m = newManager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto room = m->createTestRoom(c.id, c.count);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->state, RoomState::Waiting);
    EXPECT_EQ(room->maxPlayers, c.count);
    util::Json expected = util::Json::array();
    for (std::size_t i = 0; i < c.nicknames.size(); ++i) {
      expected.push_back({{"player_id", "bot_" + c.id + "_" + std::to_string(i)},
                          {"nickname", c.nicknames[i]},
                          {"is_ready", true},
                          {"is_host", false},
                          {"is_bot", true}});
    }
    EXPECT_EQ(room->getPlayerInfos(), expected);
    expectSeatInvariants(*room);
  }
}

// A second creation under a live ID returns null and leaves the first room registered. The four
// seats at the end are its three bots and the human, so the requested size of 6 had no effect
// either.
TEST(CreateTestRoom, NeverReplacesALiveRoom) {
  auto m = newManager();
  auto first = m->createTestRoom("TEST4", 4);
  m->joinRoom("TEST4", "human", "H");
  EXPECT_EQ(m->createTestRoom("TEST4", 6), nullptr);
  EXPECT_EQ(m->getRoom("TEST4"), first);
  EXPECT_EQ(orderOf(*first).size(), 4u);
}

TEST(JoinRoom, FirstHumanInABotFilledRoomBecomesHost) {
  auto m = newManager();
  m->createTestRoom("TEST5", 5);
  // A stray flag on a bot is not a host: the first human still takes over.
  {
    // The block limits the lock to this one write, so it is no longer held when joinRoom works on
    // the same room.
    auto room = m->getRoom("TEST5");
    std::unique_lock lock(room->mu);
    room->players.at("bot_TEST5_0").isHost = true;
  }
  auto room = m->joinRoom("TEST5", "h1", "One");
  ASSERT_NE(room, nullptr);
  // As hostOf lists every flagged seat, "h1" alone also shows that the join cleared the stray flag
  // on the bot.
  EXPECT_EQ(hostOf(*room), "h1");
  expectSeatInvariants(*room);

  // The opposite case: a room that already has a human host keeps it when a guest joins.
  auto made = m->createRoom("owner", "O", 4);
  ASSERT_NE(m->joinRoom(made->id, "guest", "G"), nullptr);
  EXPECT_EQ(hostOf(*made), "owner");
  EXPECT_FALSE(made->players.at("guest").isReady);
  ASSERT_NE(made->players.at("guest").send, nullptr);
}

TEST(JoinRoom, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    std::int64_t capacity;
    RoomState state;
    std::string joinID;
    std::string roomID;  // empty: the room just made
  };
  const std::vector<Case> cases = {
      {"full room", 2, RoomState::Waiting, "new", ""},
      {"playing with a free seat", 4, RoomState::Playing, "new", ""},
      {"ID already seated", 4, RoomState::Waiting, "guest", ""},
      {"unknown room", 4, RoomState::Waiting, "new", "NOPE00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = newManager();
    auto room = m->createRoom("host", "H", c.capacity);
    // Host and guest fill the room of capacity 2, which makes the "full room" case, and the guest
    // is also the seat that "ID already seated" tries to take again.
    ASSERT_NE(m->joinRoom(room->id, "guest", "G"), nullptr);
    // A ready guest makes a wrongly accepted second join visible: a fresh seat would start as not
    // ready and carry the nickname "Again".
    m->setReady(room->id, "guest", true);
    // The state changes only after the guest is seated, because a join is refused while the room
    // is playing.
    setState(*room, c.state);
    const util::Json before = room->getPlayerInfos();

    EXPECT_EQ(m->joinRoom(c.roomID.empty() ? room->id : c.roomID, c.joinID, "Again"), nullptr);
    EXPECT_EQ(room->getPlayerInfos(), before);
    EXPECT_EQ(room->state, c.state);
  }
}

TEST(LeaveRoom, HostPassesToFirstHumanInSeatOrderSkippingBots) {
  auto m = newManager();
  auto room = m->createTestRoom("TEST6", 6);
  // The room starts with five bots and one free seat, and this test needs two humans at once.
  m->leaveRoom("TEST6", "bot_TEST6_0");  // frees a second seat for humans
  for (auto id : {"h1", "h2"}) ASSERT_NE(m->joinRoom("TEST6", id, id), nullptr);
  ASSERT_EQ(orderOf(*room), (std::vector<std::string>{"bot_TEST6_1", "bot_TEST6_2", "bot_TEST6_3",
                                                      "bot_TEST6_4", "h1", "h2"}));
  m->setReady("TEST6", "h2", true);

  m->leaveRoom("TEST6", "h2");  // not the host: nothing moves
  EXPECT_EQ(hostOf(*room), "h1");
  // h3 takes the seat h2 gave up, at the end of the order: four bots, h1, h3. When h1 leaves, the
  // host role has to pass over all four bots to reach h3.
  ASSERT_NE(m->joinRoom("TEST6", "h3", "h3"), nullptr);
  m->leaveRoom("TEST6", "h1");
  EXPECT_EQ(hostOf(*room), "h3");
  EXPECT_FALSE(room->players.at("h3").isReady);

  // The same rule without bots: once "a" leaves, the order is b, c and the first of them becomes
  // host.
  auto made = m->createRoom("a", "A", 4);
  for (auto id : {"b", "c"}) m->joinRoom(made->id, id, id);
  m->leaveRoom(made->id, "a");
  EXPECT_EQ(hostOf(*made), "b");
  EXPECT_EQ(orderOf(*made), (std::vector<std::string>{"b", "c"}));
  expectSeatInvariants(*room);
  expectSeatInvariants(*made);
}

// A room with a TEST ID outlives its last human. Even from Playing it returns to Waiting with no
// host and its four bots, so real_players is 0 while player_count is 4 and one seat is free again.
TEST(LeaveRoom, EmptiedTestRoomGoesBackToWaitingWithItsBots) {
  auto m = newManager();
  auto room = m->createTestRoom("TEST5", 5);
  m->joinRoom("TEST5", "h1", "One");
  setState(*room, RoomState::Playing);

  m->leaveRoom("TEST5", "h1");
  EXPECT_EQ(m->getRoom("TEST5"), room);
  EXPECT_EQ(room->state, RoomState::Waiting);
  EXPECT_EQ(hostOf(*room), "");
  EXPECT_EQ(orderOf(*room).size(), 4u);
  EXPECT_EQ(rowOf(*m, "TEST5"), util::Json::parse(R"({"room_id":"TEST5","state":"waiting",
      "player_count":4,"real_players":0,"max_players":5})"));
  expectSeatInvariants(*room);
}

// Rooms outside the TEST group leave the registry with their last human, even in the middle of a
// match. Bots do not hold a room: the BOT_ one is removed although three of them are still seated.
TEST(LeaveRoom, LastHumanTakesOtherRoomsAwayWhateverTheirState) {
  struct Case {
    std::string name;
    bool botRoom;
    RoomState state;
  };
  const std::vector<Case> cases = {
      {"player-made, waiting", false, RoomState::Waiting},
      {"player-made, playing", false, RoomState::Playing},
      {"bot room, playing", true, RoomState::Playing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = newManager();
    // This reference keeps the Room alive after the registry drops it, so its seats can still be
    // read below.
    std::shared_ptr<Room> room;
    if (c.botRoom) {
      room = m->createTestRoom("BOT_AB12CD", 4);
      m->joinRoom(room->id, "h1", "One");
    } else {
      room = m->createRoom("h1", "One", 4);
    }
    setState(*room, c.state);

    m->leaveRoom(room->id, "h1");
    EXPECT_EQ(m->getRoom(room->id), nullptr);
    EXPECT_EQ(m->roomCount(), 0u);
    // A holder's reference stays valid after the room left the registry.
    EXPECT_EQ(orderOf(*room).size(), c.botRoom ? 3u : 0u);
  }
}

// Leaving with an unknown player or room ID must be a quiet no-op; the real seat, its host flag
// and the registration all stay.
TEST(LeaveRoom, UnknownSeatOrRoomChangesNothing) {
  auto m = newManager();
  auto room = m->createRoom("h1", "One", 4);
  m->leaveRoom(room->id, "stranger");
  m->leaveRoom("NOPE00", "h1");
  EXPECT_EQ(m->getRoom(room->id), room);
  EXPECT_EQ(hostOf(*room), "h1");
}

TEST(SetReady, NeedsAKnownSeatAndIgnoresTheState) {
  auto m = newManager();
  auto room = m->createRoom("h1", "One", 4);
  // Ready flags can be changed during play too; setReady returns false only for the unknown room
  // and the unknown seat tried here.
  setState(*room, RoomState::Playing);
  EXPECT_FALSE(m->setReady("NOPE00", "h1", true));
  EXPECT_FALSE(m->setReady(room->id, "stranger", true));
  EXPECT_TRUE(m->setReady(room->id, "h1", true));
  EXPECT_TRUE(room->players.at("h1").isReady);
  EXPECT_TRUE(m->setReady(room->id, "h1", false));
  EXPECT_FALSE(room->players.at("h1").isReady);
}

TEST(ListRooms, EmptyRegistryGivesEmptyArrayAndRowsCountEverySeat) {
  auto m = newManager();
  EXPECT_EQ(m->listRooms(), util::Json::array());

  auto made = m->createRoom("h1", "One", 6);
  // Two bots and h2 fill this room, so its row shows player_count 3 but real_players 1; in the
  // player-made room both are 1.
  m->createTestRoom("TEST3", 3);
  m->joinRoom("TEST3", "h2", "Two");
  setState(*made, RoomState::Playing);
  EXPECT_EQ(m->listRooms().size(), 2u);
  EXPECT_EQ(rowOf(*m, made->id), (util::Json{{"room_id", made->id},
                                             {"state", "playing"},
                                             {"player_count", 1},
                                             {"real_players", 1},
                                             {"max_players", 6}}));
  EXPECT_EQ(rowOf(*m, "TEST3"), util::Json::parse(R"({"room_id":"TEST3","state":"waiting",
      "player_count":3,"real_players":1,"max_players":3})"));
}

TEST(FindRoomByUsername, MatchesHumanSeatsExactlyAndNeverBots) {
  auto m = newManager();
  EXPECT_FALSE(m->findRoomByUsername("alice").has_value());

  auto room = m->createTestRoom("TEST4", 4);
  {
    std::unique_lock lock(room->mu);
    // Gives a bot the name being searched for, to show that the lookup skips bots even on an exact
    // match.
    room->players.at("bot_TEST4_1").username = "alice";
  }
  EXPECT_FALSE(m->findRoomByUsername("alice").has_value());

  // The nickname "Alice" and the username "alice" differ on purpose. The lookup compares
  // usernames, so the nickname does not match, and neither does a trailing space.
  m->joinRoom("TEST4", "conn1", "Alice");
  {
    std::unique_lock lock(room->mu);
    room->players.at("conn1").username = "alice";
  }
  auto found = m->findRoomByUsername("alice");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->roomID, "TEST4");
  EXPECT_EQ(found->playerID, "conn1");
  EXPECT_FALSE(m->findRoomByUsername("Alice").has_value());
  EXPECT_FALSE(m->findRoomByUsername("alice ").has_value());
}

TEST(HostsBots, HostPassesToHumansOnlyAndBotsAloneDoNotKeepARoom) {
  auto m = newManager();
  auto room = m->createRoom("host", "H", 5);
  ASSERT_EQ(m->addBot(room->id, "host"), BotChange::Done);
  ASSERT_NE(m->joinRoom(room->id, "second", "S"), nullptr);
  ASSERT_EQ(m->addBot(room->id, "host"), BotChange::Done);
  EXPECT_EQ(orderOf(*room),
            (std::vector<std::string>{"host", "bot_" + room->id + "_0", "second", "bot_" + room->id + "_1"}));
  expectSeatInvariants(*room);
  EXPECT_EQ(m->addBot(room->id, "second"), BotChange::NotHost);
  EXPECT_EQ(m->addBot(room->id, "stranger"), BotChange::NoRoom);
  EXPECT_EQ(m->addBot("NOPE", "host"), BotChange::NoRoom);

  // The host leaves: the flag skips the bot seated before the other human.
  m->leaveRoom(room->id, "host");
  EXPECT_EQ(hostOf(*room), "second");
  setState(*room, RoomState::Playing);
  EXPECT_EQ(m->removeBot(room->id, "second", "bot_" + room->id + "_0"), BotChange::NotWaiting);
  setState(*room, RoomState::Waiting);
  EXPECT_EQ(m->removeBot(room->id, "second", "second"), BotChange::NotABot);
  EXPECT_EQ(m->removeBot(room->id, "second", "bot_" + room->id + "_0"), BotChange::Done);
  EXPECT_EQ(orderOf(*room), (std::vector<std::string>{"second", "bot_" + room->id + "_1"}));
  // The last human leaves; the bot does not keep the room.
  m->leaveRoom(room->id, "second");
  EXPECT_EQ(m->getRoom(room->id), nullptr);
}

}  // namespace
}  // namespace quorlane::room
