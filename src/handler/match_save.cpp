#include "handler/match_save.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "handler/presence.hpp"
#include "room/room.hpp"

namespace quorlane::handler {

namespace {

std::int64_t msLeft(std::chrono::steady_clock::time_point deadline,
                    std::chrono::steady_clock::time_point now) {
  return std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(), 0);
}

std::optional<std::chrono::milliseconds> asDuration(const std::optional<std::int64_t>& ms) {
  if (!ms) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

}  // namespace

MatchRecord recordOf(const Hub& hub, const Match& m) {
  MatchRecord r;
  r.roomID = m.roomID;
  if (auto room = hub.roomMgr->getRoom(m.roomID)) {
    std::shared_lock lock(room->mu);
    r.maxPlayers = room->maxPlayers;
    r.chaosMode = room->chaosMode;
    r.harmonyTarget = room->harmonyTarget;
    for (const auto& id : room->playerOrder) {
      auto it = room->players.find(id);
      if (it == room->players.end()) continue;
      const room::Player& p = it->second;
      r.seats.push_back(SeatRecord{p.id, p.username, p.nickname, p.isReady, p.isHost, p.isBot,
                                   p.botControlled, p.disconnected});
    }
    for (const auto& line : room->recentChat)
      r.recentChat.push_back({line.senderID, line.nickname, line.text});
  }
  const game::Engine& e = *m.engine;
  const auto now = std::chrono::steady_clock::now();
  r.turnTimerFor = m.turnTimerFor;
  // Only a time-out still pending for what the match asks now has time left
  // worth keeping.
  if (m.turnTimerFor >= 0 && m.turnTimerFor == e.turnID) r.turnRemainingMs = msLeft(m.turnDeadline, now);
  r.promptTimerArmed = m.promptTimerArmed;
  if (m.promptTimerArmed != PromptKey{} && m.promptTimerArmed == currentPrompt(e))
    r.promptRemainingMs = msLeft(m.promptDeadline, now);
  r.timedOutTurn = m.timedOutTurn;
  r.timedOutPlayer = m.timedOutPlayer;
  r.timedOutPrompt = m.timedOutPrompt;
  r.timedOutPromptPlayers = m.timedOutPromptPlayers;
  r.logHistory.assign(m.logHistory.begin(), m.logHistory.end());
  return r;
}

util::MaybeError restoreMatch(Hub& hub, DecodedMatch decoded, const std::set<std::string>& present) {
  MatchRecord& rec = decoded.record;
  game::Engine& e = *decoded.engine;
  auto room = std::make_shared<room::Room>();
  room->id = rec.roomID;
  room->state = room::RoomState::Playing;
  room->maxPlayers = rec.maxPlayers;
  room->harmonyTarget = rec.harmonyTarget;
  room->chaosMode = rec.chaosMode;
  // Seats whose players are waited for, with their nicknames.
  std::vector<std::pair<std::string, std::string>> awaited;
  bool accountSeat = false;
  for (const SeatRecord& s : rec.seats) {
    const bool stays = present.contains(s.id);
    if (!s.isBot && s.username.empty() && !stays) {
      // A guest has no account to come back with: the seat is released and
      // the bot logic plays it, as when a guest leaves a running match.
      e.setBotControlled(s.id, true);
      continue;
    }
    room::Player p;
    p.id = s.id;
    p.username = s.username;
    p.nickname = s.nickname;
    p.isReady = s.isReady;
    p.isHost = s.isHost;
    p.isBot = s.isBot;
    p.botControlled = s.botControlled;
    if (!s.isBot) {
      accountSeat = true;
      p.disconnected = !stays;
      if (!stays && !s.botControlled) awaited.emplace_back(s.id, s.nickname);
    }
    room->playerOrder.push_back(p.id);
    room->players.emplace(p.id, std::move(p));
  }
  for (const ChatRecord& c : rec.recentChat) room->recentChat.push_back({c.senderID, c.nickname, c.text});
  if (!accountSeat) return util::makeError("no seat of room " + rec.roomID + " belongs to an account");
  if (hub.findMatch(rec.roomID) || !hub.roomMgr->restoreRoom(room))
    return util::makeError("room " + rec.roomID + " is already in use");

  auto m = std::make_shared<Match>(hub.roomLoop(*room), rec.roomID, std::move(decoded.engine));
  {
    std::lock_guard lock(m->mu);
    m->turnTimerFor = rec.turnTimerFor;
    m->promptTimerArmed = rec.promptTimerArmed;
    m->timedOutTurn = rec.timedOutTurn;
    m->timedOutPlayer = rec.timedOutPlayer;
    m->timedOutPrompt = rec.timedOutPrompt;
    m->timedOutPromptPlayers = rec.timedOutPromptPlayers;
    m->logHistory.assign(rec.logHistory.begin(), rec.logHistory.end());
  }
  // Restored before the hub serves anyone: nothing else puts a match under
  // the room's new ID in between.
  hub.putMatch(rec.roomID, m);
  for (const auto& [seatID, nickname] : awaited) awaitReturn(hub, rec.roomID, seatID, nickname);
  resumeMatch(hub, m, asDuration(rec.turnRemainingMs), asDuration(rec.promptRemainingMs));
  return std::nullopt;
}

}  // namespace quorlane::handler
