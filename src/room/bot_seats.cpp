// Bots a host chooses: the seats of a waiting player-made room that the
// bot logic will play, added and removed one at a time.

#include <algorithm>
#include <mutex>

#include "room/manager.hpp"

namespace quorlane::room {

namespace {

// Why the requester may not change the room's bots now; Done when they may.
BotChange mayChangeBots(const Room& room, const std::string& requesterID) {
  if (!isPlayerMadeRoom(room.id)) return BotChange::FixedBots;
  auto seat = room.players.find(requesterID);
  if (seat == room.players.end()) return BotChange::NoRoom;
  if (!seat->second.isHost || seat->second.isBot) return BotChange::NotHost;
  if (room.state != RoomState::Waiting) return BotChange::NotWaiting;
  return BotChange::Done;
}

}  // namespace

BotChange Manager::addBot(const std::string& roomID, const std::string& requesterID) {
  auto room = getRoom(roomID);
  if (!room) return BotChange::NoRoom;
  std::unique_lock lock(room->mu);
  if (auto refused = mayChangeBots(*room, requesterID); refused != BotChange::Done) return refused;
  if (static_cast<std::int64_t>(room->players.size()) >= room->maxPlayers) return BotChange::RoomFull;
  std::size_t i = 0;
  while (room->players.contains(botSeatID(room->id, i))) ++i;
  Player bot = makeBot(room->id, i);
  room->playerOrder.push_back(bot.id);
  room->players.emplace(bot.id, std::move(bot));
  return BotChange::Done;
}

BotChange Manager::removeBot(const std::string& roomID, const std::string& requesterID,
                             const std::string& botID) {
  auto room = getRoom(roomID);
  if (!room) return BotChange::NoRoom;
  std::unique_lock lock(room->mu);
  if (auto refused = mayChangeBots(*room, requesterID); refused != BotChange::Done) return refused;
  auto it = room->players.find(botID);
  if (it == room->players.end() || !it->second.isBot) return BotChange::NotABot;
  room->players.erase(it);
  std::erase(room->playerOrder, botID);
  return BotChange::Done;
}

}  // namespace quorlane::room
