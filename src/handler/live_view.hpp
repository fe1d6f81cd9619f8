#pragma once
// What the admin page's live panel shows of the rooms and their matches,
// gathered without stopping anything: seats are read under each room's lock,
// and each match's figures on the match's own home, where its timers live.

#include <cstddef>
#include <functional>

#include "handler/hub.hpp"

namespace quorlane::handler {

// One row per room that holds a human seat or runs a match, ordered by room
// ID; the rooms of bots alone that wait for their first human are left out.
// A row has room_id, state, max_players, seats (in seat order: player_id,
// nickname, is_bot, is_host, connected, taken_over) and match: null when
// none runs, else round, turn_phase, current_player_id, current_nickname,
// timer_left_ms (what is left before the server acts for the human it waits
// for; null while it waits for nobody) and age_ms.
//
// Returns at once. `done` is called exactly once, with the list (an empty
// array when there is no row), on the loop of whichever match answered last,
// or on the calling thread when no match runs. It is never called if a match's
// loop has stopped (at shutdown), and must not block.
void gatherLiveRooms(Hub& hub, std::function<void(Json rooms)> done);

// How many rows the live panel has now: the rooms that hold a human seat
// or run a match (a test room counts only while someone sits in it). Any
// thread; takes each room's lock in turn.
std::size_t countLiveRooms(const Hub& hub);

}  // namespace quorlane::handler
