#include "room/manager.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace quorlane::room {

namespace {

constexpr std::array<const char*, 5> kBotNicknames = {"Bot-A", "Bot-B", "Bot-C", "Bot-D", "Bot-E"};

std::int64_t seatCount(const Room& room) { return static_cast<std::int64_t>(room.Players.size()); }

std::int64_t humanCount(const Room& room) {
  return std::count_if(room.Players.begin(), room.Players.end(),
                       [](const auto& entry) { return !entry.second.IsBot; });
}

// Host flags are only ever trusted on a human seat; a stale flag on a bot
// does not count and is cleared by the next hand-over.
bool hasHumanHost(const Room& room) {
  return std::any_of(room.Players.begin(), room.Players.end(),
                     [](const auto& entry) { return entry.second.IsHost && !entry.second.IsBot; });
}

void clearHost(Room& room) {
  for (auto& [id, seat] : room.Players) seat.IsHost = false;
}

void seatHuman(Room& room, const std::string& playerID, const std::string& nickname) {
  Player seat;
  seat.ID = playerID;
  seat.Nickname = nickname;
  seat.Send = std::make_shared<util::SendQueue>();
  room.Players.emplace(playerID, std::move(seat));
  room.PlayerOrder.push_back(playerID);
}

}  // namespace

std::shared_ptr<Manager> NewManager() { return std::make_shared<Manager>(); }

std::shared_ptr<Room> Manager::CreateRoom(const std::string& hostID, const std::string& nickname,
                                          std::int64_t maxPlayers) {
  auto room = std::make_shared<Room>();
  room->MaxPlayers = maxPlayers;
  seatHuman(*room, hostID, nickname);
  room->Players.at(hostID).IsHost = true;

  std::unique_lock lock(mu);
  // Draws are not unique by themselves; a live room is never replaced, so a
  // taken ID is simply drawn again (36^6 IDs make this all but free).
  do {
    room->ID = generateRoomID();
  } while (rooms.contains(room->ID));
  rooms.emplace(room->ID, room);
  return room;
}

std::shared_ptr<Room> Manager::CreateTestRoom(const std::string& roomID, std::int64_t playerCount) {
  auto room = std::make_shared<Room>();
  room->ID = roomID;
  room->MaxPlayers = playerCount;
  for (std::int64_t i = 0; i + 1 < playerCount; ++i) {
    Player bot;
    bot.ID = "bot_" + roomID + "_" + std::to_string(i);
    bot.Nickname = kBotNicknames[static_cast<std::size_t>(i) % kBotNicknames.size()];
    bot.IsReady = true;
    bot.IsBot = true;
    room->PlayerOrder.push_back(bot.ID);
    room->Players.emplace(bot.ID, std::move(bot));
  }

  std::unique_lock lock(mu);
  if (!rooms.emplace(roomID, room).second) return nullptr;
  return room;
}

std::shared_ptr<Room> Manager::GetRoom(const std::string& roomID) const {
  std::shared_lock lock(mu);
  auto it = rooms.find(roomID);
  return it == rooms.end() ? nullptr : it->second;
}

util::Json Manager::ListRooms() const {
  util::Json rows = util::Json::array();
  std::shared_lock lock(mu);
  for (const auto& [id, room] : rooms) {
    std::shared_lock roomLock(room->mu);
    rows.push_back({
        {"room_id", room->ID},
        {"state", room->State},
        {"player_count", seatCount(*room)},
        {"real_players", humanCount(*room)},
        {"max_players", room->MaxPlayers},
    });
  }
  return rows;
}

std::shared_ptr<Room> Manager::JoinRoom(const std::string& roomID, const std::string& playerID,
                                        const std::string& nickname) {
  auto room = GetRoom(roomID);
  if (!room) return nullptr;

  std::unique_lock lock(room->mu);
  if (seatCount(*room) >= room->MaxPlayers) return nullptr;
  if (room->State != kStateWaiting) return nullptr;
  // One seat per ID: a second join by the same ID is refused rather than
  // refreshing the seat, which would silently reset its ready and host flags.
  if (room->Players.contains(playerID)) return nullptr;

  seatHuman(*room, playerID, nickname);
  if (!hasHumanHost(*room)) {
    clearHost(*room);
    room->Players.at(playerID).IsHost = true;
  }
  return room;
}

void Manager::LeaveRoom(const std::string& roomID, const std::string& playerID) {
  std::unique_lock lock(mu);
  auto it = rooms.find(roomID);
  if (it == rooms.end()) return;
  // Our own reference keeps the room alive while its lock is held, even after
  // it is erased from the map below.
  std::shared_ptr<Room> room = it->second;
  std::unique_lock roomLock(room->mu);

  room->Players.erase(playerID);
  std::erase(room->PlayerOrder, playerID);

  if (humanCount(*room) == 0) {
    if (isTestRoom(room->ID)) {
      clearHost(*room);
      room->State = kStateWaiting;
    } else {
      rooms.erase(it);
    }
    return;
  }

  if (hasHumanHost(*room)) return;
  clearHost(*room);
  for (const auto& id : room->PlayerOrder) {
    Player& seat = room->Players.at(id);
    if (!seat.IsBot) {
      seat.IsHost = true;
      break;
    }
  }
}

bool Manager::SetReady(const std::string& roomID, const std::string& playerID, bool ready) {
  auto room = GetRoom(roomID);
  if (!room) return false;
  std::unique_lock lock(room->mu);
  auto it = room->Players.find(playerID);
  if (it == room->Players.end()) return false;
  it->second.IsReady = ready;
  return true;
}

std::optional<SeatLocation> Manager::FindRoomByUsername(const std::string& username) const {
  std::shared_lock lock(mu);
  for (const auto& [id, room] : rooms) {
    std::shared_lock roomLock(room->mu);
    for (const auto& [playerID, seat] : room->Players) {
      if (!seat.IsBot && seat.Username == username) return SeatLocation{room->ID, seat.ID};
    }
  }
  return std::nullopt;
}

std::size_t Manager::RoomCount() const {
  std::shared_lock lock(mu);
  return rooms.size();
}

}  // namespace quorlane::room
