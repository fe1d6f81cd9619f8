#pragma once
// Every way a seat is given up: a "leave_room", a create or join while
// seated elsewhere, a guest's dropped connection, and the release of a seat
// whose player is away for good. All of them end the same way, so that no
// seat, room or match is ever left behind.

#include <string>

#include "handler/hub.hpp"
#include "room/room.hpp"

namespace quorlane::handler {

// Removes the seat and tells the room: the host passes on, a player-made room
// left without humans goes, a test room goes back to waiting with its bots,
// and a match whose room has no human seat left is dropped without another
// message to anyone. In a match that goes on, the bot logic takes over the
// leaver's player at once (the others get "player_bot_takeover") and the
// match is poked, so that its turns and prompts are played at the bots'
// pace. Must not be called with the room's match mutex held.
void vacateSeat(Hub& hub, const std::string& roomID, const std::string& seatID);

// The client leaves the room it sits in, if any, as above, and is back in
// the lobby. Sends nothing to the client itself. Returns the room it left
// ("" when it sat nowhere).
std::string leaveCurrentRoom(Hub& hub, Client& c);

// With the room's match already gone from the hub (at its end): the seats
// of players who are away for good — taken over by the bot logic — are
// released. Returns true when the room still exists afterwards.
bool releaseTakenOverSeats(Hub& hub, const std::shared_ptr<room::Room>& room);

}  // namespace quorlane::handler
