#pragma once
// Finding, creating, joining and leaving rooms, ready and chaos flags, chat,
// and the room-state broadcast every room change ends with.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "handler/hub.hpp"
#include "room/room.hpp"

namespace quorlane::handler {

void registerLobbyHandlers(Hub& hub);

// A rejoining player sees this many of the room's last chat lines.
inline constexpr std::size_t kRecentChatLines = 50;

// The room's recent chat as "chat" payloads, oldest first; null when none.
Json recentChatOf(const room::Room& room);

// The "chat" message one line is repeated to the room as: the bytes of
// buildMessage for its payload, written without a Json tree (the tree cost
// more than the rest of a chat line's work on the server).
std::string chatMessage(std::string_view senderID, std::string_view nickname, std::string_view text);

// Each human seat with a queue gets "room_state" with its own ID.
void broadcastRoomState(const room::Room& room);

// After a create or join: the client sits in the room, and its seat carries
// the client's own queue and account name.
void bindClientToSeat(Client& c, room::Room& room);

}  // namespace quorlane::handler
