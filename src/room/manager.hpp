#pragma once
// The in-memory registry of rooms. It changes and reports seat state only: it
// has no error type and sends no messages; the hub builds those from what it
// returns.
//
// Locking: the registry's lock is always taken before a room's, never the
// other way round, and no method calls out of this folder while holding
// either. Look-ups take the registry's shared lock only long enough to find
// the room; `leaveRoom` holds the registry's exclusive lock throughout, so
// that "was this the last human?" and removing the room are one step.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "room/room.hpp"
#include "util/json.hpp"
#include "util/send_queue.hpp"

namespace quorlane::room {

// Where an account still holds a seat.
struct SeatLocation {
  std::string roomID;
  std::string playerID;
};

// What became of a host's request to add or remove a bot.
enum class BotChange {
  Done,
  NoRoom,      // the room is gone, or the requester has no seat in it
  FixedBots,   // a test or bot room, which keeps the bots it came with
  NotHost,     // the requester is not the room's host
  NotWaiting,  // a match runs in the room
  RoomFull,    // no free seat for another bot
  NotABot,     // the seat to remove is not a bot of the room
};

class Manager {
 public:
  // A player-made room in "waiting" whose only seat is its host (not ready,
  // with a fresh outgoing queue). The caller chooses and limits the capacity.
  std::shared_ptr<Room> createRoom(const std::string& hostID, const std::string& nickname,
                                   std::int64_t maxPlayers);

  // Where new rooms' IDs come from before they are drawn here: IDs held for
  // this registry alone (in a cluster, for the whole cluster). Must not
  // block, and may have none to give. Set once, before the first room.
  using IdSource = std::function<std::optional<std::string>()>;
  void setIdSource(IdSource source) { idSource_ = std::move(source); }

  // A room of `playerCount` seats pre-filled with `playerCount - 1` ready bots
  // and no host, leaving one seat for the first human. Gives null, and
  // touches nothing, when a live room already has that ID.
  std::shared_ptr<Room> createTestRoom(const std::string& roomID, std::int64_t playerCount);

  // A room brought back from a saved match, under its own ID and with its
  // seats as given. False, and nothing changes, when a live room already has
  // that ID.
  bool restoreRoom(std::shared_ptr<Room> room);

  // Null for an unknown room.
  std::shared_ptr<Room> getRoom(const std::string& roomID) const;

  // One row per live room, in no fixed order: room_id, state, player_count,
  // real_players, max_players. An empty registry gives an empty array.
  util::Json listRooms() const;

  // Seats a human in a waiting room with a free seat; the first human in a
  // room without a human host becomes its host. Null when the room is
  // unknown, full or not waiting, or already has a seat under `playerID`.
  std::shared_ptr<Room> joinRoom(const std::string& roomID, const std::string& playerID,
                                 const std::string& nickname);

  // Removes the seat. A room left without humans disappears, whatever its
  // state, unless it is a test room, which goes back to waiting with its bots.
  void leaveRoom(const std::string& roomID, const std::string& playerID);

  // False when the room or the seat is unknown. The room's state is not
  // looked at.
  bool setReady(const std::string& roomID, const std::string& playerID, bool ready);

  // The host of a waiting player-made room seats a bot in a free seat,
  // under the lowest bot number not in use (its ID and name as in a test
  // room), or removes one of its bots. Nothing changes unless Done.
  BotChange addBot(const std::string& roomID, const std::string& requesterID);
  BotChange removeBot(const std::string& roomID, const std::string& requesterID, const std::string& botID);

  // The human seat (never a bot) held by this account, if any.
  std::optional<SeatLocation> findRoomByUsername(const std::string& username) const;

  std::size_t roomCount() const;
  // Every live room, in no fixed order. The caller locks each room itself to
  // read it; the registry's lock is released before this returns.
  std::vector<std::shared_ptr<Room>> allRooms() const;

  // Seat presence of a player whose connection dropped during a match. The
  // seat stays, still counting as human, until the player leaves or returns.
  void disconnectPlayer(const std::string& roomID, const std::string& playerID);
  bool isPlayerDisconnected(const std::string& roomID, const std::string& playerID) const;
  void setPlayerBotControlled(const std::string& roomID, const std::string& playerID, bool controlled);
  // Moves the seat to the player's new connection: renamed to `newID` at the
  // same position in seat order, both presence flags cleared, `send` as its
  // queue. False for an unknown room or old ID, and when `newID` already
  // names another seat of the room (nothing changes then).
  bool reconnectPlayer(const std::string& roomID, const std::string& oldID, const std::string& newID,
                       std::shared_ptr<util::SendQueue> send);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
  IdSource idSource_;
};

std::shared_ptr<Manager> newManager();

}  // namespace quorlane::room
