#pragma once
// A running match taken down to its record (match_record.hpp), and a record
// brought back to a running match of this hub.

#include <memory>
#include <set>
#include <string>

#include "handler/hub.hpp"
#include "handler/match.hpp"
#include "handler/match_record.hpp"
#include "util/error.hpp"

namespace quorlane::handler {

// With `m.mu` held: the record of the match as it stands, its room read
// under the room's lock, its time-outs' time left counted from now.
MatchRecord recordOf(const Hub& hub, const Match& m);

// Brings the match back in this hub, as after a restart: its room listed
// again under its own ID, in "playing"; every human seat away, as after a
// disconnection, its grace period starting now; the seat of a guest, who
// cannot come back, given to the bot logic; the time-outs armed with the
// time they had left; the continuation started. Refused (and nothing
// changes) when a room already has the ID, or when no seat is an account's
// (nobody could ever come back to it). The seats in `present` are of
// players still connected elsewhere, about to sit again at once (a cluster
// taking the match over): they stay as they are, a guest's too, neither away
// nor waited for.
util::MaybeError restoreMatch(Hub& hub, DecodedMatch decoded, const std::set<std::string>& present = {});

}  // namespace quorlane::handler
