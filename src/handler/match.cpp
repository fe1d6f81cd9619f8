// The match driver: starting a match and passing each human move to the
// engine, followed by the views and log lines every change sends.

#include "handler/match.hpp"

#include <mutex>
#include <shared_mutex>

#include "game/snapshot.hpp"
#include "handler/cluster_bridge.hpp"
#include "handler/refusal_text.hpp"
#include "handler/seats.hpp"
#include "metrics/counters.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

constexpr const char* kMatchRunning = "游戏已经开始";

void sendError(Hub& hub, Client& c, const std::string& message) {
  hub.sendTo(c, "error", Json{{"message", message}});
}

// The client's match, if its room has one.
std::shared_ptr<Match> matchOf(Hub& hub, const Client& c) {
  std::string roomID = c.roomID();
  // The shared pointer keeps the match alive for the calling handler even if the hub drops it
  // meanwhile.
  return roomID.empty() ? nullptr : hub.findMatch(roomID);
}

void handleStartGame(Hub& hub, std::shared_ptr<Client> c) {
  std::string roomID = c->roomID();
  if (roomID.empty()) return;
  // A match is settled and told (settlement_result, game_end) under its
  // lock, on its own home. A start that comes while that is under way waits
  // for the lock, so the end finishes first instead of the start finding the
  // old match still running.
  if (auto previous = hub.findMatch(roomID)) {
    std::lock_guard ending(previous->mu);
  }
  auto room = hub.roomMgr->getRoom(roomID);
  if (!room) {
    sendError(hub, *c, "Only host can start");
    return;
  }
  bool isHost = false;
  std::size_t seats = 0;
  std::vector<std::string> ids, nicknames;
  std::vector<bool> bots;
  bool chaos = false;
  {
    std::shared_lock lock(room->mu);
    auto seat = room->players.find(c->id);
    isHost = seat != room->players.end() && seat->second.isHost;
    seats = room->players.size();
    for (const auto& id : room->playerOrder) {
      auto it = room->players.find(id);
      if (it == room->players.end()) continue;
      ids.push_back(id);
      nicknames.push_back(it->second.nickname);
      bots.push_back(it->second.isBot);
    }
    chaos = room->chaosMode;
  }
  if (!isHost) {
    sendError(hub, *c, "Only host can start");
    return;
  }
  // A running match is never dealt again: the others would lose it without
  // a settlement or an end.
  if (hub.findMatch(roomID)) {
    sendError(hub, *c, kMatchRunning);
    return;
  }
  if (seats < 3) {
    sendError(hub, *c, "Need 3+ players");
    return;
  }
  auto engine = game::newEngine(ids, nicknames, bots, static_cast<std::int64_t>(ids.size()));
  engine->chaosMode = chaos;
  engine->deal();
  auto m = std::make_shared<Match>(hub.roomLoop(*room, c.get()), roomID, std::move(engine));
  {
    std::lock_guard matchLock(m->mu);
    auto& e = *m->engine;
    if (!hub.putMatch(roomID, m)) {
      sendError(hub, *c, kMatchRunning);
      return;
    }
    metrics::add(metrics::Event::MatchStarted);
    {
      std::unique_lock lock(room->mu);
      room->state = room::RoomState::Playing;
      room->harmonyTarget = e.harmonyTarget;
    }
    Json start{{"harmony_target", e.harmonyTarget},
               {"player_count", static_cast<std::int64_t>(e.players.size())}};
    forEachHumanSeat(*room, [&](const std::string& id, util::SendQueue& q) {
      start["your_player_id"] = id;
      Hub::sendToChannel(&q, "game_start", start);
    });
    const auto* first = e.currentPlayer();
    spdlog::info("Game started in {}, {} players, target={}, first={}", roomID, e.players.size(),
                 e.harmonyTarget, first ? first->id : "");
    broadcastSnapshots(hub, *m);
    // The deal has already announced the first turn.
    flushGameLogs(hub, *m);
  }
  driveMatch(hub, m);
}

// An accepted selection sends fresh views only: unlike a confirmed action, it neither flushes log
// lines nor starts the continuation.
void handleSelectCard(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto m = matchOf(hub, *c);
  if (!m) return;
  std::lock_guard lock(m->mu);
  if (auto refused = m->engine->selectCard(c->id, util::str(payload, "card_uid"))) {
    sendError(hub, *c, refusalText(*refused));
    return;
  }
  broadcastSnapshots(hub, *m);
}

void handleConfirmAction(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto m = matchOf(hub, *c);
  if (!m) return;
  {
    std::lock_guard lock(m->mu);
    auto refused =
        m->engine->confirmAction(c->id, util::str(payload, "action"), util::str(payload, "target_player_id"));
    if (refused) {
      sendError(hub, *c, refusalText(*refused));
      return;
    }
    broadcastSnapshots(hub, *m);
    flushGameLogs(hub, *m);
    announceWait(hub, *m);
  }
  driveMatch(hub, m);
}

void handleEffectResponse(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto m = matchOf(hub, *c);
  if (!m) return;
  {
    std::lock_guard lock(m->mu);
    if (!m->engine->isEffectResolving()) return;
    // The engine sees the whole payload; a message without one answers
    // with an empty object.
    Json answer = payload.is_object() ? payload : Json::object();
    if (auto refused = m->engine->handleEffectResponse(c->id, answer)) {
      sendError(hub, *c, refusalText(*refused));
      return;
    }
    broadcastSnapshots(hub, *m);
    announceWait(hub, *m);
  }
  driveMatch(hub, m);
}

}  // namespace

void broadcastSnapshots(Hub& hub, Match& m) {
  m.unsaved = true;
  auto room = hub.roomMgr->getRoom(m.roomID);
  if (!room) return;
  // Each view is written straight into its message: no Json tree between.
  forEachHumanSeat(*room, [&](const std::string& id, util::SendQueue& q) {
    q.push(game::snapshotMessage(*m.engine, id));
  });
  if (auto* cluster = hub.cluster()) cluster->matchChanged(m);
}

void flushGameLogs(Hub& hub, Match& m) {
  auto room = hub.roomMgr->getRoom(m.roomID);
  if (!room) return;  // the lines stay with the match
  auto lines = m.engine->flushLogs();
  if (lines.empty()) return;
  m.unsaved = true;
  for (const auto& line : lines) m.logHistory.push_back(line);
  while (m.logHistory.size() > kMatchHistoryLines) m.logHistory.pop_front();
  std::vector<std::shared_ptr<const std::string>> encoded;
  encoded.reserve(lines.size());
  for (auto& line : lines) {
    util::JsonWriter message;
    message.beginObject().key("payload").beginObject().key("text").string(line).endObject();
    message.key("type").string("game_log").endObject();
    encoded.push_back(std::make_shared<const std::string>(message.take()));
  }
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) {
    for (const auto& bytes : encoded) q.push(bytes);
  });
  // The lines are out: a match resumed elsewhere must not send them again.
  if (auto* cluster = hub.cluster()) cluster->matchChanged(m);
}

void registerMatchHandlers(Hub& hub) {
  hub.addHandler("start_game", ClusterRoute::SeatedRoom, handleStartGame);
  hub.addHandler("select_card", ClusterRoute::SeatedRoom, handleSelectCard);
  hub.addHandler("confirm_action", ClusterRoute::SeatedRoom, handleConfirmAction);
  hub.addHandler("effect_response", ClusterRoute::SeatedRoom, handleEffectResponse);
}

}  // namespace quorlane::handler
