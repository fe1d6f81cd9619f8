#pragma once
// One game room and its seats. Rooms are shared objects: whoever obtained a
// room keeps a valid one after it has left the registry. Every field of a room
// and of its seats is guarded by the room's own `mu`; callers outside this
// folder (the hub) lock it themselves when they read or write fields.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/send_queue.hpp"

namespace quorlane::room {

// Seats can be taken only while a room is waiting.
enum class RoomState { Waiting, Playing };

// "waiting" or "playing", as room lists and room_state carry it.
std::string_view wireName(RoomState state);

// One seat. A human seat is connected (queue set), disconnected (flag set, no
// queue) or taken over by the bot logic (both flags, no queue); in all three
// it still counts as a human seat. Bot seats are always ready and never have
// a queue, so every fan-out skips them.
struct Player {
  std::string id;
  std::string username;  // account name of a logged-in human; empty for guests and bots
  std::string nickname;
  bool isReady = false;
  bool isHost = false;
  bool isBot = false;
  bool botControlled = false;
  bool disconnected = false;
  std::shared_ptr<util::SendQueue> send;
};

// One line of a room's chat, as it went out.
struct ChatLine {
  std::string senderID;
  std::string nickname;
  std::string text;
};

struct Room {
  std::string id;
  RoomState state = RoomState::Waiting;
  std::int64_t maxPlayers = 0;
  std::int64_t harmonyTarget = 0;
  bool chaosMode = false;
  // Seats by player ID, and the order in which they were taken. Both always
  // hold the same IDs, each exactly once.
  std::map<std::string, Player> players;
  std::vector<std::string> playerOrder;
  // The last lines of chat, oldest first, for a player who comes back; the
  // hub decides how many are kept.
  std::deque<ChatLine> recentChat;
  // Which of the server's event loops serves the room, as the hub numbers
  // them; kNoLoop until the hub first asks. Its seats' connections and its
  // match live there, so that what the room hears is sent from one thread.
  static constexpr std::size_t kNoLoop = static_cast<std::size_t>(-1);
  std::size_t loop = kNoLoop;
  mutable std::shared_mutex mu;

  // One row per seat in seat order: player_id, nickname, is_ready, is_host,
  // is_bot. Takes the room's shared lock.
  util::Json getPlayerInfos() const;
  // The same rows for a caller that already holds `mu` (shared or
  // exclusive), so that the rows and whatever else it reads are one view.
  util::Json playerInfosLocked() const;
  // Whether any seat is a human's (connected, away or taken over). Needs `mu`.
  bool hasHumanSeatLocked() const;
};

// The four permanent test rooms, which survive the departure of their last
// human and go back to waiting instead.
bool isTestRoom(std::string_view roomID);

// Rooms a player made with create_room, the only ones whose host chooses
// their bots: test rooms and bot rooms come with theirs.
bool isPlayerMadeRoom(std::string_view roomID);

// The bot seat number `i` of a room: its ID "bot_<room>_<i>" and its
// nickname, "Bot-A" to "Bot-E" in turn.
std::string botSeatID(std::string_view roomID, std::size_t i);
std::string_view botNickname(std::size_t i);
// A ready bot seat without a queue.
Player makeBot(std::string_view roomID, std::size_t i);

// Six characters from A-Z and 0-9, drawn by a generator seeded with the clock.
std::string generateRoomID();

}  // namespace quorlane::room
