// The end of a match: settlement for everybody, a one-line summary of who
// won, and the room back to waiting.

#include <mutex>
#include <shared_mutex>

#include "game/settlement.hpp"
#include "handler/leave.hpp"
#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "handler/seats.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

Json gameEndPayload(const Json& result) {
  const Json victory = result.is_object() && result.contains("victory") ? result["victory"] : Json::object();
  std::string endType = util::str(victory, "end_type");
  Json winners = victory.is_object() && victory.contains("winners") && victory["winners"].is_array()
                     ? victory["winners"]
                     : Json::array();
  Json payload{{"end_type", endType}};
  if (endType == "all_dead") {
    payload["message"] = "全灭结局 — 没有任何人获胜";
    return payload;
  }
  std::string names;
  for (const auto& w : winners) {
    if (!names.empty()) names += ", ";
    names += util::str(w, "nickname");
  }
  payload["message"] = "获胜者: " + names;
  payload["winners"] = winners;
  return payload;
}

}  // namespace

void handleAllExited(Hub& hub, const std::shared_ptr<Match>& m) {
  auto room = hub.roomMgr->getRoom(m->roomID);
  if (!room) return;
  if (hub.findMatch(m->roomID) != m) return;  // already settled by another path
  Json result = game::runSettlement(*m->engine);
  std::string endType = util::str(result.value("victory", Json::object()), "end_type");
  spdlog::info("Settlement in room {}: {}", m->roomID, endType);

  // The same two messages go to everybody: encode each once.
  auto settlement = std::make_shared<const std::string>(buildMessage("settlement_result", result));
  auto gameEnd = std::make_shared<const std::string>(buildMessage("game_end", gameEndPayload(result)));
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) { q.push(settlement); });
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) { q.push(gameEnd); });
  {
    std::unique_lock lock(room->mu);
    room->state = room::RoomState::Waiting;
    for (auto& [id, seat] : room->players) seat.isReady = seat.isBot;
  }
  hub.eraseMatch(m->roomID, m);
  // Players taken over by the bot logic are away for good: with the match
  // over, their seats can no longer serve them. Those still within their
  // grace period keep theirs until it ends (a rejoin then still works).
  if (releaseTakenOverSeats(hub, room)) broadcastRoomState(*room);
}

}  // namespace quorlane::handler
