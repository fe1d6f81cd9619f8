#include "room/manager.hpp"

#include <algorithm>
#include <mutex>

namespace quorlane::room {

namespace {

std::int64_t seatCount(const Room& room) { return static_cast<std::int64_t>(room.players.size()); }

// Looks at isBot alone, so a human seat marked botControlled or disconnected still counts and
// keeps its room alive.
std::int64_t humanCount(const Room& room) {
  return std::count_if(room.players.begin(), room.players.end(),
                       [](const auto& entry) { return !entry.second.isBot; });
}

// Host flags are only ever trusted on a human seat; a stale flag on a bot
// does not count and is cleared by the next hand-over.
bool hasHumanHost(const Room& room) {
  return std::any_of(room.players.begin(), room.players.end(),
                     [](const auto& entry) { return entry.second.isHost && !entry.second.isBot; });
}

void clearHost(Room& room) {
  for (auto& [id, seat] : room.players) seat.isHost = false;
}

// The caller must know that the ID is new to the room: for a taken one, emplace would change
// nothing but the order list would still gain a second entry.
void seatHuman(Room& room, const std::string& playerID, const std::string& nickname) {
  Player seat;
  seat.id = playerID;
  seat.nickname = nickname;
  seat.send = std::make_shared<util::SendQueue>();
  room.players.emplace(playerID, std::move(seat));
  room.playerOrder.push_back(playerID);
}

}  // namespace

std::shared_ptr<Manager> newManager() { return std::make_shared<Manager>(); }

std::shared_ptr<Room> Manager::createRoom(const std::string& hostID, const std::string& nickname,
                                          std::int64_t maxPlayers) {
  auto room = std::make_shared<Room>();
  room->maxPlayers = maxPlayers;
  seatHuman(*room, hostID, nickname);
  room->players.at(hostID).isHost = true;

  std::optional<std::string> held = idSource_ ? idSource_() : std::nullopt;
  std::unique_lock lock(mu_);
  if (held && !rooms_.contains(*held)) {
    room->id = std::move(*held);
  } else {
    // Draws are not unique by themselves; a live room is never replaced, so
    // a taken ID is simply drawn again (36^6 IDs make this all but free).
    do {
      room->id = generateRoomID();
    } while (rooms_.contains(room->id));
  }
  rooms_.emplace(room->id, room);
  return room;
}

std::shared_ptr<Room> Manager::createTestRoom(const std::string& roomID, std::int64_t playerCount) {
  auto room = std::make_shared<Room>();
  room->id = roomID;
  room->maxPlayers = playerCount;
  for (std::int64_t i = 0; i + 1 < playerCount; ++i) {
    Player bot = makeBot(roomID, static_cast<std::size_t>(i));
    room->playerOrder.push_back(bot.id);
    room->players.emplace(bot.id, std::move(bot));
  }

  std::unique_lock lock(mu_);
  if (!rooms_.emplace(roomID, room).second) return nullptr;
  return room;
}

bool Manager::restoreRoom(std::shared_ptr<Room> room) {
  std::unique_lock lock(mu_);
  const std::string id = room->id;
  return rooms_.emplace(id, std::move(room)).second;
}

std::shared_ptr<Room> Manager::getRoom(const std::string& roomID) const {
  std::shared_lock lock(mu_);
  auto it = rooms_.find(roomID);
  return it == rooms_.end() ? nullptr : it->second;
}

util::Json Manager::listRooms() const {
  util::Json rows = util::Json::array();
  std::shared_lock lock(mu_);
  for (const auto& [id, room] : rooms_) {
    // Each row is consistent in itself, but a room already listed may gain a player while later
    // rows are built.
    std::shared_lock roomLock(room->mu);
    rows.push_back({
        {"room_id", room->id},
        {"state", wireName(room->state)},
        {"player_count", seatCount(*room)},
        {"real_players", humanCount(*room)},
        {"max_players", room->maxPlayers},
    });
  }
  return rows;
}

std::shared_ptr<Room> Manager::joinRoom(const std::string& roomID, const std::string& playerID,
                                        const std::string& nickname) {
  auto room = getRoom(roomID);
  if (!room) return nullptr;

  // The checks and the seating share this exclusive lock, so two players cannot both take the last
  // seat.
  std::unique_lock lock(room->mu);
  if (seatCount(*room) >= room->maxPlayers) return nullptr;
  if (room->state != RoomState::Waiting) return nullptr;
  // One seat per ID: a second join by the same ID is refused rather than
  // refreshing the seat, which would silently reset its ready and host flags.
  if (room->players.contains(playerID)) return nullptr;

  seatHuman(*room, playerID, nickname);
  // In a test room holding only bots, the first human becomes host; the second finds that host and
  // leaves the flags alone.
  if (!hasHumanHost(*room)) {
    clearHost(*room);
    room->players.at(playerID).isHost = true;
  }
  return room;
}

void Manager::leaveRoom(const std::string& roomID, const std::string& playerID) {
  std::unique_lock lock(mu_);
  auto it = rooms_.find(roomID);
  if (it == rooms_.end()) return;
  // Our own reference keeps the room alive while its lock is held, even after
  // it is erased from the map below.
  std::shared_ptr<Room> room = it->second;
  // Declared after `room`, so it unlocks before that reference, possibly the last one, is dropped.
  std::unique_lock roomLock(room->mu);

  room->players.erase(playerID);
  std::erase(room->playerOrder, playerID);

  // Bots alone do not keep a player-made room. This runs even when `playerID` had no seat, since
  // erasing an unknown ID does nothing.
  if (humanCount(*room) == 0) {
    if (isTestRoom(room->id)) {
      clearHost(*room);
      room->state = RoomState::Waiting;
    } else {
      rooms_.erase(it);
    }
    return;
  }

  if (hasHumanHost(*room)) return;
  clearHost(*room);
  // The longest-seated human takes over: with the order bot, P2, P3, the host becomes P2. The at()
  // call relies on every ID in the order list having a seat.
  for (const auto& id : room->playerOrder) {
    Player& seat = room->players.at(id);
    if (!seat.isBot) {
      seat.isHost = true;
      break;
    }
  }
}

bool Manager::setReady(const std::string& roomID, const std::string& playerID, bool ready) {
  auto room = getRoom(roomID);
  if (!room) return false;
  std::unique_lock lock(room->mu);
  auto it = room->players.find(playerID);
  if (it == room->players.end()) return false;
  it->second.isReady = ready;
  return true;
}

std::optional<SeatLocation> Manager::findRoomByUsername(const std::string& username) const {
  std::shared_lock lock(mu_);
  for (const auto& [id, room] : rooms_) {
    std::shared_lock roomLock(room->mu);
    for (const auto& [playerID, seat] : room->players) {
      // The IDs are copied while both locks are held. If an account held several seats, whichever
      // the unordered map reaches first would be returned.
      if (!seat.isBot && seat.username == username) return SeatLocation{room->id, seat.id};
    }
  }
  return std::nullopt;
}

std::size_t Manager::roomCount() const {
  std::shared_lock lock(mu_);
  return rooms_.size();
}

std::vector<std::shared_ptr<Room>> Manager::allRooms() const {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<Room>> out;
  out.reserve(rooms_.size());
  // Copying the pointers keeps each room alive for the caller even if it leaves the registry
  // afterwards.
  for (const auto& [id, room] : rooms_) out.push_back(room);
  return out;
}

}  // namespace quorlane::room
