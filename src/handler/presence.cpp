#include "handler/presence.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <shared_mutex>

#include "game/snapshot.hpp"
#include "handler/cluster_bridge.hpp"
#include "handler/leave.hpp"
#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "metrics/counters.hpp"
#include "util/log.hpp"
#include "ws/close_code.hpp"

namespace quorlane::handler {

namespace asio = boost::asio;

namespace {

Task<void> takeoverTask(Hub& hub, std::string roomID, std::string seatID, std::string nickname) {
  asio::steady_timer t(co_await asio::this_coro::executor, hub.timings.takeoverDelay);
  co_await t.async_wait(asio::use_awaitable);
  if (!hub.roomMgr->isPlayerDisconnected(roomID, seatID)) co_return;  // back, or gone
  auto m = hub.findMatch(roomID);
  if (!m) {
    // The match ended while the player was away and the grace period is
    // over: the seat can no longer serve them. Released, it no longer keeps
    // a room alive with nobody in it, or a test room full for good.
    vacateSeat(hub, roomID, seatID);
    spdlog::info("Seat of {} released in room {}", nickname, roomID);
    co_return;
  }
  hub.roomMgr->setPlayerBotControlled(roomID, seatID, true);
  {
    std::lock_guard lock(m->mu);
    handSeatToBots(hub, *m, seatID, nickname);
  }
  driveMatch(hub, m);
}

// The account's seat moved to another connection: the old one is told why
// and closed. It no longer sits in the room, so its end is no departure
// from the room or the match.
void endReplacedConnection(Hub& hub, Client& old, const std::string& roomID) {
  old.setRoomID("");
  hub.sendTo(old, "error", Json{{"message", "账号已在别处登录"}});
  old.end(ws::kCloseLoggedInElsewhere);
  spdlog::info("Connection {} replaced by a login elsewhere in room {}", old.id, roomID);
}

void handleRejoin(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string roomID = util::str(payload, "room_id");
  std::string seatID = util::str(payload, "player_id");
  if (roomID.empty() || seatID.empty()) {
    hub.sendTo(*c, "error", Json{{"message", "缺少参数"}});
    return;
  }
  auto info = c->info();
  auto room = hub.roomMgr->getRoom(roomID);
  bool allowed = false;
  if (room && !info.username.empty()) {
    std::shared_lock lock(room->mu);
    auto it = room->players.find(seatID);
    allowed = it != room->players.end() && !it->second.isBot && it->second.username == info.username;
  }
  // A client holds one seat: one it took since logging in again is given
  // up first, as a leave would (never the seat it is coming back to).
  if (allowed && !c->roomID().empty() && !(c->roomID() == roomID && c->id == seatID))
    leaveCurrentRoom(hub, *c);
  // The seat's ID is its connection's: a connection that still holds it
  // is replaced by this one.
  std::shared_ptr<Client> replaced;
  if (allowed && seatID != c->id) {
    replaced = hub.findClient(seatID);
    if (replaced && replaced->roomID() != roomID) replaced = nullptr;
  }
  if (!allowed || !hub.roomMgr->reconnectPlayer(roomID, seatID, c->id, c->send)) {
    hub.sendTo(*c, "error", Json{{"message", "无法重连到对局"}});
    return;
  }
  c->setRoomID(roomID);
  hub.seatOnRoomLoop(c, *room);
  spdlog::info("Player {} rejoined room {}", info.username, roomID);
  metrics::add(metrics::Event::Rejoin);
  if (replaced) endReplacedConnection(hub, *replaced, roomID);
  auto m = hub.findMatch(roomID);
  Json log = nullptr;
  if (m) {
    std::lock_guard lock(m->mu);
    auto& e = *m->engine;
    e.updatePlayerID(seatID, c->id);
    e.setBotControlled(c->id, false);
    m->unsaved = true;
    hub.sendTo(*c, "game_start",
               Json{{"your_player_id", c->id},
                    {"harmony_target", e.harmonyTarget},
                    {"player_count", static_cast<std::int64_t>(e.players.size())},
                    {"rejoin", true}});
    c->send->push(game::snapshotMessage(e, c->id));
    // The countdown as the server keeps it, not a fresh one: everybody
    // hears of it when the rename changed whom it names.
    if (!announceWait(hub, *m)) c->send->push(turnTimerMessage(currentWait(hub, *m)));
    Json lines = Json::array();
    for (const auto& line : m->logHistory) lines.push_back(line);
    log = util::listOrNull(std::move(lines));
  }
  auto r = hub.roomMgr->getRoom(roomID);
  if (r) broadcastRoomState(*r);
  hub.sendTo(*c, "rejoin_result", Json{{"success", true}, {"room_id", roomID}});
  hub.sendTo(*c, "match_history",
             Json{{"log", std::move(log)}, {"chat", r ? recentChatOf(*r) : Json(nullptr)}});
  // The returning player's turn may now need its timer.
  if (m) driveMatch(hub, m);
}

}  // namespace

void handSeatToBots(Hub& hub, Match& m, const std::string& seatID, const std::string& nickname) {
  m.engine->setBotControlled(seatID, true);
  m.unsaved = true;
  hub.broadcastToRoom(
      m.roomID, "player_bot_takeover",
      Json{{"nickname", nickname}, {"player_id", seatID}, {"message", nickname + " 已被人机接管"}});
  spdlog::info("Player {} taken over by bot in room {}", nickname, m.roomID);
  metrics::add(metrics::Event::BotTakeover);
}

void awaitReturn(Hub& hub, const std::string& roomID, const std::string& seatID,
                 const std::string& nickname) {
  // On the room's loop, with its match: the takeover changes both.
  auto room = hub.roomMgr->getRoom(roomID);
  auto& loop = room ? hub.roomLoop(*room) : hub.io;
  asio::co_spawn(asio::make_strand(loop), takeoverTask(hub, roomID, seatID, nickname), asio::detached);
}

void pokeMatch(Hub& hub, const std::string& roomID) {
  if (auto m = hub.findMatch(roomID)) driveMatch(hub, m);
}

void clientGone(Hub& hub, const std::shared_ptr<Client>& c) {
  hub.dropClient(c);
  // A seat on another instance is that instance's to keep or give up.
  if (auto* cluster = hub.cluster()) cluster->clientGone(*c);
  auto info = c->info();
  if (!info.roomID.empty()) {
    auto m = hub.findMatch(info.roomID);
    if (m && !info.username.empty()) {
      hub.roomMgr->disconnectPlayer(info.roomID, c->id);
      hub.broadcastToRoom(
          info.roomID, "player_disconnected",
          Json{{"nickname", info.nickname}, {"player_id", c->id}, {"message", info.nickname + " 断线了"}});
      spdlog::info("Player {} disconnected, slot preserved, 60s takeover timer started", info.username);
      awaitReturn(hub, info.roomID, c->id, info.nickname);
    } else {
      vacateSeat(hub, info.roomID, c->id);
    }
  }
  c->send->close();
  spdlog::info("Disconnected: {} ({})", c->id, info.username);
}

void registerPresenceHandlers(Hub& hub) {
  hub.addHandler("rejoin_room", ClusterRoute::NamedRoom, handleRejoin);
}

}  // namespace quorlane::handler
