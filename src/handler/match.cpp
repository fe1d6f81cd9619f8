// The match driver: starting a match and passing each human move to the
// engine, followed by the views and log lines every change sends.

#include "handler/match.hpp"

#include <mutex>
#include <shared_mutex>

#include "game/snapshot.hpp"
#include "handler/seats.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

void sendError(Hub& hub, Client& c, const std::string& message) { hub.sendTo(c, "error", Json{{"message", message}}); }

// The client's match, if its room has one.
std::shared_ptr<Match> matchOf(Hub& hub, const Client& c) {
  std::string roomID = c.roomID();
  return roomID.empty() ? nullptr : hub.findMatch(roomID);
}

Task<void> handleStartGame(Hub& hub, std::shared_ptr<Client> c, const Json&) {
  std::string roomID = c->roomID();
  if (roomID.empty()) co_return;
  auto room = hub.RoomMgr->GetRoom(roomID);
  if (!room) {
    sendError(hub, *c, "Only host can start");
    co_return;
  }
  bool isHost = false;
  std::size_t seats = 0;
  std::vector<std::string> ids, nicknames;
  std::vector<bool> bots;
  bool chaos = false;
  {
    std::shared_lock lock(room->mu);
    auto seat = room->Players.find(c->ID);
    isHost = seat != room->Players.end() && seat->second.IsHost;
    seats = room->Players.size();
    for (const auto& id : room->PlayerOrder) {
      auto it = room->Players.find(id);
      if (it == room->Players.end()) continue;
      ids.push_back(id);
      nicknames.push_back(it->second.Nickname);
      bots.push_back(it->second.IsBot);
    }
    chaos = room->ChaosMode;
  }
  if (!isHost) {
    sendError(hub, *c, "Only host can start");
    co_return;
  }
  if (seats < 3) {
    sendError(hub, *c, "Need 3+ players");
    co_return;
  }
  auto engine = game::NewEngine(ids, nicknames, bots, static_cast<std::int64_t>(ids.size()));
  engine->ChaosMode = chaos;
  engine->Deal();
  auto m = std::make_shared<Match>(roomID, std::move(engine));
  {
    std::lock_guard matchLock(m->mu);
    auto& e = *m->engine;
    hub.putMatch(roomID, m);
    {
      std::unique_lock lock(room->mu);
      room->State = room::kStatePlaying;
      room->HarmonyTarget = e.HarmonyTarget;
    }
    Json start{{"harmony_target", e.HarmonyTarget}, {"player_count", static_cast<std::int64_t>(e.Players.size())}};
    forEachHumanSeat(*room, [&](const std::string& id, util::SendQueue& q) {
      start["your_player_id"] = id;
      Hub::sendToChannel(&q, "game_start", start);
    });
    const auto* first = e.CurrentPlayer();
    spdlog::info("Game started in {}, {} players, target={}, first={}", roomID, e.Players.size(), e.HarmonyTarget,
                 first ? first->ID : "");
    broadcastSnapshots(hub, *m);
  }
  co_await processBotTurns(hub, m);
}

Task<void> handleSelectCard(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto m = matchOf(hub, *c);
  if (!m) co_return;
  std::lock_guard lock(m->mu);
  if (auto err = m->engine->SelectCard(c->ID, util::str(payload, "card_uid"))) {
    sendError(hub, *c, err->message);
    co_return;
  }
  broadcastSnapshots(hub, *m);
}

Task<void> handleConfirmAction(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto m = matchOf(hub, *c);
  if (!m) co_return;
  {
    std::lock_guard lock(m->mu);
    auto err = m->engine->ConfirmAction(c->ID, util::str(payload, "action"), util::str(payload, "target_player_id"));
    if (err) {
      sendError(hub, *c, err->message);
      co_return;
    }
    broadcastSnapshots(hub, *m);
    flushGameLogs(hub, *m);
  }
  co_await processBotTurns(hub, m);
}

Task<void> handleEffectResponse(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto m = matchOf(hub, *c);
  if (!m) co_return;
  {
    std::lock_guard lock(m->mu);
    if (!m->engine->IsEffectResolving()) co_return;
    // The engine sees the whole payload; a message without one answers
    // with an empty object.
    Json answer = payload.is_object() ? payload : Json::object();
    if (auto err = m->engine->HandleEffectResponse(c->ID, answer)) {
      sendError(hub, *c, err->message);
      co_return;
    }
    broadcastSnapshots(hub, *m);
  }
  co_await processBotTurns(hub, m);
}

}  // namespace

void broadcastSnapshots(Hub& hub, Match& m) {
  auto room = hub.RoomMgr->GetRoom(m.roomID);
  if (!room) return;
  forEachHumanSeat(*room, [&](const std::string& id, util::SendQueue& q) {
    Hub::sendToChannel(&q, "state_snapshot", game::Snapshot(*m.engine, id));
  });
}

void flushGameLogs(Hub& hub, Match& m) {
  auto room = hub.RoomMgr->GetRoom(m.roomID);
  if (!room) return;  // the lines stay with the match
  auto lines = m.engine->FlushLogs();
  if (lines.empty()) return;
  std::vector<std::shared_ptr<const std::string>> encoded;
  encoded.reserve(lines.size());
  for (auto& line : lines) {
    encoded.push_back(std::make_shared<const std::string>(buildMessage("game_log", Json{{"text", std::move(line)}})));
  }
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) {
    for (const auto& bytes : encoded) q.push(bytes);
  });
}

void registerMatchHandlers(Hub& hub) {
  hub.addHandler("start_game", handleStartGame);
  hub.addHandler("select_card", handleSelectCard);
  hub.addHandler("confirm_action", handleConfirmAction);
  hub.addHandler("effect_response", handleEffectResponse);
}

}  // namespace quorlane::handler
