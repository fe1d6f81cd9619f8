// Seat presence: a human seat outlives its connection during a match. The
// grace-period timer names the seat by the ID it had when the connection
// dropped; once the player is back the seat carries the new ID, so a late
// timer finds nothing under the old one and changes nothing.

#include <algorithm>
#include <mutex>

#include "room/manager.hpp"

namespace quorlane::room {

void Manager::DisconnectPlayer(const std::string& roomID, const std::string& playerID) {
  auto room = GetRoom(roomID);
  if (!room) return;
  std::unique_lock lock(room->mu);
  auto it = room->Players.find(playerID);
  if (it == room->Players.end()) return;
  it->second.Disconnected = true;
  // The queue belongs to the dead connection; without it every fan-out skips
  // the seat.
  it->second.Send.reset();
}

bool Manager::IsPlayerDisconnected(const std::string& roomID, const std::string& playerID) const {
  auto room = GetRoom(roomID);
  if (!room) return false;
  std::shared_lock lock(room->mu);
  auto it = room->Players.find(playerID);
  return it != room->Players.end() && it->second.Disconnected;
}

void Manager::SetPlayerBotControlled(const std::string& roomID, const std::string& playerID,
                                     bool controlled) {
  auto room = GetRoom(roomID);
  if (!room) return;
  std::unique_lock lock(room->mu);
  auto it = room->Players.find(playerID);
  if (it == room->Players.end()) return;
  it->second.BotControlled = controlled;
}

bool Manager::ReconnectPlayer(const std::string& roomID, const std::string& oldID, const std::string& newID,
                              std::shared_ptr<util::SendQueue> send) {
  auto room = GetRoom(roomID);
  if (!room) return false;
  std::unique_lock lock(room->mu);
  auto it = room->Players.find(oldID);
  if (it == room->Players.end()) return false;
  // Taking over another seat's ID would leave two seats under one name.
  if (newID != oldID && room->Players.contains(newID)) return false;

  auto node = room->Players.extract(it);
  Player& seat = node.mapped();
  seat.ID = newID;
  seat.BotControlled = false;
  seat.Disconnected = false;
  seat.Send = std::move(send);
  node.key() = newID;
  room->Players.insert(std::move(node));

  auto pos = std::find(room->PlayerOrder.begin(), room->PlayerOrder.end(), oldID);
  if (pos != room->PlayerOrder.end()) *pos = newID;
  return true;
}

}  // namespace quorlane::room
