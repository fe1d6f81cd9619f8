#pragma once
// One game room and its seats. Rooms are shared objects: whoever obtained a
// room keeps a valid one after it has left the registry. Every field of a room
// and of its seats is guarded by the room's own `mu`; callers outside this
// folder (the hub) lock it themselves when they read or write fields.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/send_queue.hpp"

namespace quorlane::room {

// The only two values `Room::State` ever holds. Seats can be taken only while
// a room is waiting.
inline constexpr std::string_view kStateWaiting = "waiting";
inline constexpr std::string_view kStatePlaying = "playing";

// One seat. A human seat is connected (queue set), disconnected (flag set, no
// queue) or taken over by the bot logic (both flags, no queue); in all three
// it still counts as a human seat. Bot seats are always ready and never have
// a queue, so every fan-out skips them.
struct Player {
  std::string ID;
  std::string Username;  // account name of a logged-in human; empty for guests and bots
  std::string Nickname;
  bool IsReady = false;
  bool IsHost = false;
  bool IsBot = false;
  bool BotControlled = false;
  bool Disconnected = false;
  std::shared_ptr<util::SendQueue> Send;
};

struct Room {
  std::string ID;
  std::string State{kStateWaiting};
  std::int64_t MaxPlayers = 0;
  std::int64_t HarmonyTarget = 0;
  bool ChaosMode = false;
  // Seats by player ID, and the order in which they were taken. Both always
  // hold the same IDs, each exactly once.
  std::map<std::string, Player> Players;
  std::vector<std::string> PlayerOrder;
  mutable std::shared_mutex mu;

  // One row per seat in seat order: player_id, nickname, is_ready, is_host,
  // is_bot. Takes the room's shared lock.
  util::Json GetPlayerInfos() const;
  // The same rows for a caller that already holds `mu` (shared or
  // exclusive), so that the rows and whatever else it reads are one view.
  util::Json playerInfosLocked() const;
  // Whether any seat is a human's (connected, away or taken over). Needs `mu`.
  bool hasHumanSeatLocked() const;
};

// The four permanent test rooms, which survive the departure of their last
// human and go back to waiting instead.
bool isTestRoom(std::string_view roomID);

// Six characters from A-Z and 0-9, drawn by a generator seeded with the clock.
std::string generateRoomID();

}  // namespace quorlane::room
