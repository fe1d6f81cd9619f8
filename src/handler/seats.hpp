#pragma once
// The one walk over a room's human seats that every fan-out of text
// messages uses.

#include <shared_mutex>
#include <string>

#include "room/room.hpp"
#include "util/send_queue.hpp"

namespace quorlane::handler {

// Calls `f(seatID, queue)` for each seat in seat order that is not a bot and
// has a queue (disconnected seats have none), under the room's shared lock.
template <class F>
void forEachHumanSeat(const room::Room& room, F&& f) {
  std::shared_lock lock(room.mu);
  for (const auto& id : room.playerOrder) {
    auto it = room.players.find(id);
    if (it == room.players.end() || it->second.isBot || !it->second.send) continue;
    f(id, *it->second.send);
  }
}

}  // namespace quorlane::handler
