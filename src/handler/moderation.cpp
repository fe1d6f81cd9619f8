#include "handler/moderation.hpp"

#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "handler/cluster_bridge.hpp"
#include "handler/cluster_envelope.hpp"
#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "metrics/counters.hpp"
#include "util/log.hpp"
#include "ws/close_code.hpp"

namespace quorlane::handler {

namespace {

const char* const kKicked = "你已被管理员断开连接";
const char* const kBanned = "账号已被封禁";

Json noticePayload(const std::string& message, const std::string& roomID) {
  Json p = {{"message", message}, {"scope", roomID.empty() ? "all" : "room"}};
  if (!roomID.empty()) p["room_id"] = roomID;
  return p;
}

void endWith(Hub& hub, Client& c, const std::string& message, std::uint16_t code) {
  hub.sendTo(c, "error", {{"message", message}});
  c.end(code);
}

std::string kickText(const std::string& reason) {
  return reason.empty() ? kKicked : kKicked + ("：" + reason);
}

std::size_t endAccountConnections(Hub& hub, std::int64_t userId, const std::string& message,
                                  std::uint16_t code) {
  std::size_t ended = 0;
  for (const auto& c : hub.clients()) {
    if (c->ended() || c->info().userID != userId) continue;
    endWith(hub, *c, message, code);
    ++ended;
  }
  return ended;
}

// The room's human seats, in seat order.
std::vector<std::string> humanSeats(const room::Room& r) {
  std::shared_lock lock(r.mu);
  std::vector<std::string> out;
  for (const auto& id : r.playerOrder) {
    auto it = r.players.find(id);
    if (it != r.players.end() && !it->second.isBot) out.push_back(id);
  }
  return out;
}

enum class Found { Here, NotHere, Ended };

Found kickHere(Hub& hub, const std::string& clientID, const std::string& reason) {
  auto c = hub.findClient(clientID);
  if (!c) return Found::NotHere;
  if (c->ended()) return Found::Ended;
  endWith(hub, *c, kickText(reason), ws::kCloseKicked);
  spdlog::info("Connection {} ({}) ended by an operator", clientID, c->info().username);
  return Found::Here;
}

std::size_t kickAccountHere(Hub& hub, std::int64_t userId, const std::string& reason) {
  return endAccountConnections(hub, userId, kickText(reason), ws::kCloseKicked);
}

std::size_t endBannedHere(Hub& hub, std::int64_t userId) {
  return endAccountConnections(hub, userId, kBanned, ws::kCloseBanned);
}

std::size_t noticeHere(Hub& hub, const std::string& message) {
  const Json payload = noticePayload(message, "");
  std::size_t sent = 0;
  for (const auto& c : hub.clients()) {
    if (c->ended()) continue;
    hub.sendTo(*c, "server_notice", payload);
    ++sent;
  }
  return sent;
}

void passOn(Hub& hub, std::string action, std::string target, std::string text) {
  if (auto* cluster = hub.cluster()) cluster->passOn(std::move(action), std::move(target), std::move(text));
}

}  // namespace

bool kickConnection(Hub& hub, const std::string& clientID, const std::string& reason) {
  auto found = kickHere(hub, clientID, reason);
  if (found == Found::NotHere) passOn(hub, "kick", clientID, reason);
  return found == Found::Here;
}

std::size_t kickAccount(Hub& hub, std::int64_t userId, const std::string& reason) {
  passOn(hub, "account", std::to_string(userId), reason);
  return kickAccountHere(hub, userId, reason);
}

std::size_t endBannedAccount(Hub& hub, std::int64_t userId) {
  passOn(hub, "ban", std::to_string(userId), "");
  return endBannedHere(hub, userId);
}

void applyOperatorAction(Hub& hub, const Envelope& e) {
  if (e.info == "kick") {
    kickHere(hub, e.target, e.body);
  } else if (e.info == "notice") {
    noticeHere(hub, e.body);
  } else {
    // The envelope was decoded: the target is an account's number.
    std::int64_t userId = 0;
    std::from_chars(e.target.data(), e.target.data() + e.target.size(), userId);
    const std::size_t ended =
        e.info == "ban" ? endBannedHere(hub, userId) : kickAccountHere(hub, userId, e.body);
    if (ended > 0)
      spdlog::info("{} connections of account {} ended by an operator of instance {}", ended, userId, e.from);
  }
}

std::optional<std::size_t> endRoom(Hub& hub, const std::string& roomID, const std::string& message) {
  auto room = hub.roomMgr->getRoom(roomID);
  if (!room) return std::nullopt;
  {
    // Taken before the match goes, as a leave does: a continuation about to
    // move in it either finishes first or finds it gone, so nothing of the
    // match follows the notice.
    auto m = hub.findMatch(roomID);
    std::unique_lock<std::mutex> matchLock;
    if (m) matchLock = std::unique_lock(m->mu);
    if (m && hub.eraseMatch(roomID, m)) metrics::countMatchEnd(metrics::MatchOutcome::kAbandoned);
    hub.broadcastToRoom(roomID, "server_notice", noticePayload(message, roomID));
  }
  const auto seats = humanSeats(*room);
  for (const auto& id : seats) {
    auto c = hub.findClient(id);
    const bool here = c && c->roomID() == roomID;
    if (here) c->setRoomID("");
    hub.roomMgr->leaveRoom(roomID, id);
    if (here) {
      hub.sendTo(*c, "room_left");
    } else if (auto* cluster = hub.cluster()) {
      // A player of another instance: its home hears that the seat is gone
      // and tells the player (the stand-in's own leave finds it gone).
      cluster->endStandIn(id);
    }
  }
  // A test room stays, back to waiting with its bots.
  if (auto left = hub.roomMgr->getRoom(roomID)) broadcastRoomState(*left);
  spdlog::info("Room {} ended by an operator ({} players)", roomID, seats.size());
  return seats.size();
}

std::optional<std::size_t> sendNotice(Hub& hub, const std::string& roomID, const std::string& message) {
  if (roomID.empty()) {
    passOn(hub, "notice", "", message);
    return noticeHere(hub, message);
  }
  const Json payload = noticePayload(message, roomID);
  auto room = hub.roomMgr->getRoom(roomID);
  if (!room) return std::nullopt;
  hub.broadcastToRoom(roomID, "server_notice", payload);
  std::size_t seated = 0;
  {
    std::shared_lock lock(room->mu);
    for (const auto& [id, p] : room->players) seated += (!p.isBot && p.send != nullptr) ? 1 : 0;
  }
  return seated;
}

}  // namespace quorlane::handler
