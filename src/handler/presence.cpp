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
#include "handler/leave.hpp"
#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace asio = boost::asio;

namespace {

Task<void> takeoverTask(Hub& hub, std::string roomID, std::string seatID, std::string nickname) {
  asio::steady_timer t(co_await asio::this_coro::executor, hub.timings.takeoverDelay);
  co_await t.async_wait(asio::use_awaitable);
  if (!hub.RoomMgr->IsPlayerDisconnected(roomID, seatID)) co_return;  // back, or gone
  auto m = hub.findMatch(roomID);
  if (!m) {
    // The match ended while the player was away and the grace period is
    // over: the seat can no longer serve them. Released, it no longer keeps
    // a room alive with nobody in it, or a test room full for good.
    vacateSeat(hub, roomID, seatID);
    spdlog::info("Seat of {} released in room {}", nickname, roomID);
    co_return;
  }
  hub.RoomMgr->SetPlayerBotControlled(roomID, seatID, true);
  {
    std::lock_guard lock(m->mu);
    m->engine->SetBotControlled(seatID, true);
  }
  hub.broadcastToRoom(roomID, "player_bot_takeover",
                      Json{{"nickname", nickname}, {"message", nickname + " 已被人机接管"}});
  spdlog::info("Player {} taken over by bot in room {}", nickname, roomID);
  // The bot logic now plays this seat's turns and answers its prompts.
  co_await processBotTurns(hub, m);
}

Task<void> handleRejoin(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string roomID = util::str(payload, "room_id");
  std::string seatID = util::str(payload, "player_id");
  if (roomID.empty() || seatID.empty()) {
    hub.sendTo(*c, "error", Json{{"message", "缺少参数"}});
    co_return;
  }
  auto info = c->info();
  auto room = hub.RoomMgr->GetRoom(roomID);
  bool allowed = false;
  if (room && !info.Username.empty()) {
    std::shared_lock lock(room->mu);
    auto it = room->Players.find(seatID);
    allowed = it != room->Players.end() && !it->second.IsBot && it->second.Username == info.Username;
  }
  // A client holds one seat: one it took since logging in again is given
  // up first, as a leave would (never the seat it is coming back to).
  if (allowed && !c->roomID().empty() && !(c->roomID() == roomID && c->ID == seatID)) leaveCurrentRoom(hub, *c);
  if (!allowed || !hub.RoomMgr->ReconnectPlayer(roomID, seatID, c->ID, c->Send)) {
    hub.sendTo(*c, "error", Json{{"message", "无法重连到对局"}});
    co_return;
  }
  c->setRoomID(roomID);
  spdlog::info("Player {} rejoined room {}", info.Username, roomID);
  auto m = hub.findMatch(roomID);
  if (m) {
    std::lock_guard lock(m->mu);
    auto& e = *m->engine;
    e.UpdatePlayerID(seatID, c->ID);
    e.SetBotControlled(c->ID, false);
    hub.sendTo(*c, "game_start",
               Json{{"your_player_id", c->ID},
                    {"harmony_target", e.HarmonyTarget},
                    {"player_count", static_cast<std::int64_t>(e.Players.size())},
                    {"rejoin", true}});
    hub.sendTo(*c, "state_snapshot", game::Snapshot(e, c->ID));
  }
  if (auto r = hub.RoomMgr->GetRoom(roomID)) broadcastRoomState(*r);
  hub.sendTo(*c, "rejoin_result", Json{{"success", true}, {"room_id", roomID}});
  // The returning player's turn may now need its timer.
  if (m) co_await processBotTurns(hub, m);
}

}  // namespace

void pokeMatch(Hub& hub, const std::string& roomID) {
  auto m = hub.findMatch(roomID);
  if (!m) return;
  asio::co_spawn(asio::make_strand(hub.io), processBotTurns(hub, m), asio::detached);
}

void Hub::removeClient(const std::shared_ptr<Client>& c) {
  {
    std::unique_lock lock(mu);
    auto it = clients.find(c->ID);
    if (it != clients.end() && it->second == c) clients.erase(it);
  }
  auto info = c->info();
  if (!info.RoomID.empty()) {
    auto m = findMatch(info.RoomID);
    if (m && !info.Username.empty()) {
      RoomMgr->DisconnectPlayer(info.RoomID, c->ID);
      broadcastToRoom(info.RoomID, "player_disconnected",
                      Json{{"nickname", info.Nickname}, {"message", info.Nickname + " 断线了"}});
      spdlog::info("Player {} disconnected, slot preserved, 60s takeover timer started", info.Username);
      asio::co_spawn(asio::make_strand(io), takeoverTask(*this, info.RoomID, c->ID, info.Nickname), asio::detached);
    } else {
      vacateSeat(*this, info.RoomID, c->ID);
    }
  }
  c->Send->close();
  spdlog::info("Disconnected: {} ({})", c->ID, info.Username);
}

void registerPresenceHandlers(Hub& hub) { hub.addHandler("rejoin_room", handleRejoin); }

}  // namespace quorlane::handler
