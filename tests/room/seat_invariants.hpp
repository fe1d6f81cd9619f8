#pragma once
// The registry's seat invariants, checked from outside: players and
// playerOrder name the same seats, each once; at most one host, never a bot;
// bots are ready and queue-less.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "room/room.hpp"

namespace quorlane::room::testing {

inline void expectSeatInvariants(const Room& room) {
  std::shared_lock lock(room.mu);
  std::set<std::string> ordered(room.playerOrder.begin(), room.playerOrder.end());
  EXPECT_EQ(ordered.size(), room.playerOrder.size()) << room.id << ": an ID appears twice in PlayerOrder";
  std::set<std::string> seated;
  int hosts = 0;
  for (const auto& [id, seat] : room.players) {
    seated.insert(id);
    EXPECT_EQ(seat.id, id) << room.id;
    if (seat.isHost) {
      ++hosts;
      EXPECT_FALSE(seat.isBot) << room.id << ": bot " << id << " is host";
    }
    if (seat.isBot) {
      EXPECT_TRUE(seat.isReady) << room.id << ": bot " << id;
      EXPECT_EQ(seat.send, nullptr) << room.id << ": bot " << id;
    }
  }
  EXPECT_EQ(seated, ordered) << room.id << ": Players and PlayerOrder differ";
  EXPECT_LE(hosts, 1) << room.id;
}

}  // namespace quorlane::room::testing
