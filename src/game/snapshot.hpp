#pragma once
// The per-player view of a match: public information for everybody, the
// viewer's own hand and challenge zone, and the open choice only for a
// player whose answer is awaited.

#include <string>

#include "game/engine.hpp"
#include "util/json.hpp"

namespace quorlane::game {

// The "state_snapshot" payload for `viewerID`. Reads the match only.
util::Json snapshot(const Engine& engine, const std::string& viewerID);

// The whole "state_snapshot" message for `viewerID`, written in one pass
// without building the payload first: the same bytes as encoding
// {"payload": snapshot(engine, viewerID), "type": "state_snapshot"}.
std::string snapshotMessage(const Engine& engine, const std::string& viewerID);

}  // namespace quorlane::game
