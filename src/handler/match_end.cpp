// The end of a match: settlement for everybody, a one-line summary of who
// won, and the room back to waiting.

#include <mutex>
#include <shared_mutex>

#include "game/settlement.hpp"
#include "handler/leave.hpp"
#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "handler/seats.hpp"
#include "metrics/counters.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

// {"payload":{"end_type",...,"message",...,"winners",[...]},"type":"game_end"}:
// the winners' rows as the settlement wrote them, and no winners at all
// when nobody won.
std::string gameEndMessage(const game::Settlement& settlement) {
  const game::VictoryResult& victory = settlement.victory;
  util::JsonWriter w;
  w.beginObject().key("payload").beginObject().key("end_type").string(victory.endType());
  if (!victory.decided()) {
    w.key("message").string("全灭结局 — 没有任何人获胜").endObject();
  } else {
    std::string message = "获胜者: ";
    bool first = true;
    for (const game::VictoryCheck& c : victory.checks) {
      if (!victory.isWinner(c)) continue;
      if (!first) message += ", ";
      message += c.nickname;
      first = false;
    }
    w.key("message").string(message).key("winners").beginArray();
    for (const game::VictoryCheck& c : victory.checks) {
      if (victory.isWinner(c)) game::writeVictoryCheck(w, c);
    }
    w.endArray().endObject();
  }
  w.key("type").string("game_end").endObject();
  return w.take();
}

}  // namespace

void handleAllExited(Hub& hub, const std::shared_ptr<Match>& m) {
  auto room = hub.roomMgr->getRoom(m->roomID);
  if (!room) return;
  if (hub.findMatch(m->roomID) != m) return;  // already settled by another path
  // The last lines (a move's, an effect's, the players leaving play) are
  // still pending when the end came through an answer: they go first.
  flushGameLogs(hub, *m);
  const game::Settlement result = game::runSettlement(*m->engine);
  spdlog::info("Settlement in room {}: {}", m->roomID, result.victory.endType());

  // The same two messages go to everybody: write each once.
  auto settlement = std::make_shared<const std::string>(game::settlementMessage(result));
  auto gameEnd = std::make_shared<const std::string>(gameEndMessage(result));
  // The room is back to waiting and the match gone before anybody hears of
  // the end: a host who starts the next match the moment "game_end" arrives
  // must not find this one still running.
  {
    std::unique_lock lock(room->mu);
    room->state = room::RoomState::Waiting;
    for (auto& [id, seat] : room->players) seat.isReady = seat.isBot;
  }
  if (hub.eraseMatch(m->roomID, m)) {
    metrics::countMatchEnd(result.victory.decided()
                               ? metrics::MatchOutcome::tier(result.victory.winningPriority)
                               : metrics::MatchOutcome::kAllDead);
  }
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) { q.push(settlement); });
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) { q.push(gameEnd); });
  // Players taken over by the bot logic are away for good: with the match
  // over, their seats can no longer serve them. Those still within their
  // grace period keep theirs until it ends (a rejoin then still works).
  if (releaseTakenOverSeats(hub, room)) broadcastRoomState(*room);
}

}  // namespace quorlane::handler
