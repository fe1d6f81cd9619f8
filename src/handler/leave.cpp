#include "handler/leave.hpp"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "handler/presence.hpp"
#include "metrics/counters.hpp"

namespace quorlane::handler {

void vacateSeat(Hub& hub, const std::string& roomID, const std::string& seatID) {
  // The match's mutex is taken before the room changes: a continuation that
  // is about to broadcast this match either does so before the seat goes or
  // finds the match dropped, never after a newcomer has taken the freed seat.
  auto m = hub.findMatch(roomID);
  std::unique_lock<std::mutex> matchLock;
  if (m) matchLock = std::unique_lock(m->mu);
  hub.roomMgr->leaveRoom(roomID, seatID);
  auto room = hub.roomMgr->getRoom(roomID);
  bool humansLeft = false;
  if (room) {
    std::shared_lock lock(room->mu);
    humansLeft = room->hasHumanSeatLocked();
  }
  // Nobody can see or rejoin a match whose room has gone or has no human
  // seat left (a test room is back to waiting): it goes too.
  bool matchGoesOn = m && humansLeft;
  if (m && !matchGoesOn && hub.eraseMatch(roomID, m))
    metrics::countMatchEnd(metrics::MatchOutcome::kAbandoned);
  // The leaver's player stays in the match; left to its turn time-outs it
  // would hold up the table on every turn, so the bot logic plays it now.
  if (matchGoesOn && m->engine->phase == game::Phase::Playing) {
    if (const auto* p = m->engine->getPlayer(seatID); p != nullptr && !p->isBotLike())
      handSeatToBots(hub, *m, seatID, p->nickname);
  }
  if (room) broadcastRoomState(*room);
  if (matchLock.owns_lock()) matchLock.unlock();
  if (matchGoesOn) pokeMatch(hub, roomID);
}

std::string leaveCurrentRoom(Hub& hub, Client& c) {
  std::string roomID = c.roomID();
  if (roomID.empty()) return roomID;
  c.setRoomID("");
  vacateSeat(hub, roomID, c.id);
  return roomID;
}

bool releaseTakenOverSeats(Hub& hub, const std::shared_ptr<room::Room>& room) {
  std::vector<std::string> away;
  {
    std::shared_lock lock(room->mu);
    for (const auto& [id, seat] : room->players) {
      if (!seat.isBot && seat.botControlled) away.push_back(id);
    }
  }
  for (const auto& id : away) hub.roomMgr->leaveRoom(room->id, id);
  return hub.roomMgr->getRoom(room->id) == room;
}

}  // namespace quorlane::handler
