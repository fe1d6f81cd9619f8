#pragma once
// Disconnection, takeover and rejoin: a logged-in player who drops out of a
// running match keeps the seat for a grace period, after which the bot logic
// plays it; "rejoin_room" gives the seat and the match back.

#include <memory>
#include <string>

#include "handler/hub.hpp"

namespace quorlane::handler {

void registerPresenceHandlers(Hub& hub);

// The connection of `c` is gone: drops it from the hub's table, then keeps
// its seat for the grace period (a logged-in player in a running match) or
// gives it up, and closes its queue.
void clientGone(Hub& hub, const std::shared_ptr<Client>& c);

// The seat `seatID` of a logged-in player whose connection is gone (or who
// has not come back since a restart) waits for them for the grace period;
// still away then, it goes to the bot logic, or is released if the match
// has ended.
void awaitReturn(Hub& hub, const std::string& roomID, const std::string& seatID, const std::string& nickname);

// With `m.mu` held: the bot logic plays the match's player `seatID` from
// now on, its turns at the bots' pace and its prompts, and the room hears
// of it ("player_bot_takeover"). For a dropped player whose grace period is
// over, and for a player who leaves a running match. The caller starts the
// continuation once the mutex is released.
void handSeatToBots(Hub& hub, Match& m, const std::string& seatID, const std::string& nickname);

// Starts the continuation of the room's match, if any, on the match's home:
// used when a seat's presence changes outside any client's message.
void pokeMatch(Hub& hub, const std::string& roomID);

}  // namespace quorlane::handler
