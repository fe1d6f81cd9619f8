// Seat presence: a human seat outlives its connection during a match. The
// grace-period timer names the seat by the ID it had when the connection
// dropped; once the player is back the seat carries the new ID, so a late
// timer finds nothing under the old one and changes nothing.

#include <algorithm>
#include <mutex>

#include "room/manager.hpp"

namespace quorlane::room {

void Manager::disconnectPlayer(const std::string& roomID, const std::string& playerID) {
  auto room = getRoom(roomID);
  if (!room) return;
  std::unique_lock lock(room->mu);
  auto it = room->players.find(playerID);
  if (it == room->players.end()) return;
  it->second.disconnected = true;
  // The queue belongs to the dead connection; without it every fan-out skips
  // the seat.
  it->second.send.reset();
}

bool Manager::isPlayerDisconnected(const std::string& roomID, const std::string& playerID) const {
  auto room = getRoom(roomID);
  if (!room) return false;
  std::shared_lock lock(room->mu);
  auto it = room->players.find(playerID);
  return it != room->players.end() && it->second.disconnected;
}

void Manager::setPlayerBotControlled(const std::string& roomID, const std::string& playerID,
                                     bool controlled) {
  auto room = getRoom(roomID);
  if (!room) return;
  std::unique_lock lock(room->mu);
  auto it = room->players.find(playerID);
  if (it == room->players.end()) return;
  it->second.botControlled = controlled;
}

bool Manager::reconnectPlayer(const std::string& roomID, const std::string& oldID, const std::string& newID,
                              std::shared_ptr<util::SendQueue> send) {
  auto room = getRoom(roomID);
  if (!room) return false;
  std::unique_lock lock(room->mu);
  auto it = room->players.find(oldID);
  if (it == room->players.end()) return false;
  // Taking over another seat's ID would leave two seats under one name.
  if (newID != oldID && room->players.contains(newID)) return false;

  auto node = room->players.extract(it);
  Player& seat = node.mapped();
  seat.id = newID;
  seat.botControlled = false;
  seat.disconnected = false;
  seat.send = std::move(send);
  node.key() = newID;
  room->players.insert(std::move(node));

  auto pos = std::find(room->playerOrder.begin(), room->playerOrder.end(), oldID);
  if (pos != room->playerOrder.end()) *pos = newID;
  return true;
}

}  // namespace quorlane::room
