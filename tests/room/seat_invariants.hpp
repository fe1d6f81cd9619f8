#pragma once
// The registry's seat invariants, checked from outside: Players and
// PlayerOrder name the same seats, each once; at most one host, never a bot;
// bots are ready and queue-less.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "room/room.hpp"

namespace quorlane::room::testing {

inline void expectSeatInvariants(const Room& room) {
  std::shared_lock lock(room.mu);
  std::set<std::string> ordered(room.PlayerOrder.begin(), room.PlayerOrder.end());
  EXPECT_EQ(ordered.size(), room.PlayerOrder.size()) << room.ID << ": an ID appears twice in PlayerOrder";
  std::set<std::string> seated;
  int hosts = 0;
  for (const auto& [id, seat] : room.Players) {
    seated.insert(id);
    EXPECT_EQ(seat.ID, id) << room.ID;
    if (seat.IsHost) {
      ++hosts;
      EXPECT_FALSE(seat.IsBot) << room.ID << ": bot " << id << " is host";
    }
    if (seat.IsBot) {
      EXPECT_TRUE(seat.IsReady) << room.ID << ": bot " << id;
      EXPECT_EQ(seat.Send, nullptr) << room.ID << ": bot " << id;
    }
  }
  EXPECT_EQ(seated, ordered) << room.ID << ": Players and PlayerOrder differ";
  EXPECT_LE(hosts, 1) << room.ID;
}

}  // namespace quorlane::room::testing
