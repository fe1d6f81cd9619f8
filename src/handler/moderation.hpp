#pragma once
// What the operators do to the live game: end a connection or every
// connection of an account, end a room, and speak to every player or to one
// room ("server_notice"). Each works on this instance: its connections and
// the rooms that live here (seats of players of other instances included:
// their homes tell them). In a cluster, a kick, a ban and a notice to every
// player are also passed on to the other instances, which do the same to
// their own connections; what each returns counts this instance's alone.
// Any thread; no room or match lock held.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "handler/hub.hpp"

namespace quorlane::handler {

struct Envelope;

// The connection is told why with an "error" and closed
// (ws::kCloseKicked); its seat is then handled as any lost connection's.
// False for a connection not here (in a cluster it is then looked for on
// the other instances) or already ended.
bool kickConnection(Hub& hub, const std::string& clientID, const std::string& reason);
// Every connection logged in as the account, as above; how many.
std::size_t kickAccount(Hub& hub, std::int64_t userId, const std::string& reason);
// The account was banned: its connections are told "账号已被封禁" and closed
// (ws::kCloseBanned), their seats handled as lost connections'; how many.
std::size_t endBannedAccount(Hub& hub, std::int64_t userId);

// The room's match ends at once for everyone, who are told `message` in a
// "server_notice"; every human seat is given up (the connected players get
// "room_left" and are back in the lobby), so a player-made room goes and a
// test room is back to waiting with its bots. How many humans sat there;
// nothing for an unknown room.
std::optional<std::size_t> endRoom(Hub& hub, const std::string& roomID, const std::string& message);

// A "server_notice" to every connection (`roomID` empty) or to every human
// seat of the room; how many were sent, or nothing for an unknown room.
std::optional<std::size_t> sendNotice(Hub& hub, const std::string& roomID, const std::string& message);

// What another instance's operator did, passed on: done to this instance's
// connections alone.
void applyOperatorAction(Hub& hub, const Envelope& e);

}  // namespace quorlane::handler
