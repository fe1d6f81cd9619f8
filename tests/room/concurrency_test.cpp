#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "room/manager.hpp"
#include "seat_invariants.hpp"

namespace quorlane::room {
namespace {

using testing::expectSeatInvariants;

// Threads share a small pool of player IDs and rooms, so joins by an ID that
// is already seated, leaves racing with joins, and removal of a room while
// others still try to join it all happen.
TEST(RegistryUnderContention, KeepsSeatInvariantsAcrossConcurrentLobbyTraffic) {
  auto m = newManager();
  std::mutex knownMu;
  std::vector<std::shared_ptr<Room>> known = {m->createTestRoom("TEST4", 4), m->createTestRoom("TEST6", 6),
                                              m->createRoom("owner0", "O", 6),
                                              m->createRoom("owner1", "O", 3)};
  auto pickRoom = [&](std::mt19937& rng) {
    std::lock_guard lock(knownMu);
    return known[std::uniform_int_distribution<std::size_t>(0, known.size() - 1)(rng)];
  };

  constexpr int kThreads = 4;
  constexpr int kOps = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) + 1);
      for (int i = 0; i < kOps; ++i) {
        auto room = pickRoom(rng);
        const std::string player = "p" + std::to_string(rng() % 10);
        switch (rng() % 9) {
          case 0:
          case 1:
            m->joinRoom(room->id, player, player);
            break;
          case 2:
          case 3:
            m->leaveRoom(room->id, player);
            break;
          case 4:
            m->setReady(room->id, player, rng() % 2 == 0);
            break;
          case 5:
            m->listRooms();
            m->findRoomByUsername(player);
            room->getPlayerInfos();
            break;
          case 6: {
            std::unique_lock lock(room->mu);
            room->state = rng() % 2 == 0 ? RoomState::Playing : RoomState::Waiting;
            break;
          }
          case 7:
            m->disconnectPlayer(room->id, player);
            m->reconnectPlayer(room->id, player, "p" + std::to_string(rng() % 10),
                               std::make_shared<util::SendQueue>());
            break;
          case 8: {
            // A few fresh rooms are enough; many would only slow every walk.
            std::lock_guard lock(knownMu);
            if (known.size() < 12) known.push_back(m->createRoom(player, player, 4));
            break;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  std::size_t live = 0;
  for (const auto& room : known) {
    SCOPED_TRACE(room->id);
    expectSeatInvariants(*room);
    const bool registered = m->getRoom(room->id) == room;
    std::shared_lock lock(room->mu);
    int humans = 0, humanHosts = 0;
    for (const auto& [id, seat] : room->players) {
      humans += !seat.isBot;
      humanHosts += seat.isHost;
    }
    live += registered;
    if (isTestRoom(room->id)) {
      EXPECT_TRUE(registered);
    } else {
      // A player-made room is registered exactly while it has a human.
      EXPECT_EQ(registered, humans > 0);
    }
    EXPECT_EQ(humanHosts, humans > 0 ? 1 : 0);
    EXPECT_LE(static_cast<std::int64_t>(room->players.size()), room->maxPlayers);
  }
  EXPECT_EQ(m->roomCount(), live);
}

}  // namespace
}  // namespace quorlane::room
