#pragma once
// A running match's engine written as a record and read back into an equal
// engine: the record of a match that must outlive its process (a restart, a
// move to another instance).
//
// Contract:
// - `engineRecord(e)` reads `e` only; the caller serialises it as it
//   serialises every other read of the engine.
// - `restoreEngine(engineRecord(e))` is an engine that answers every call,
//   draws every random number and shows every view exactly as `e` would from
//   here on: seats, cards (their UIDs, types, placers), hands and zones in
//   order, the turn and its phase, the selection, the open effect with its
//   prompt and the answers it holds, the log lines not yet flushed, and the
//   state of the match's random generator.
// - A record is versioned (kEngineRecordVersion). `restoreEngine` refuses,
//   with a message saying what is wrong and never by crashing or throwing,
//   anything it cannot take as a whole: another version, a missing or
//   mistyped field, an index out of range, a card type the table does not
//   know, a card in two places or in none, an unknown card named by a zone.
//   Records come back from disk and from other instances, so nothing in them
//   is trusted.

#include <cstdint>
#include <memory>

#include "game/engine.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorlane::game {

// Raised whenever the record's shape changes; a record of another version is
// refused rather than guessed at.
inline constexpr std::int64_t kEngineRecordVersion = 1;

// The record of `engine` as a JSON value (its "version" field first read).
util::Json engineRecord(const Engine& engine);

// An engine equal to the one the record was made from, or why the record
// cannot be taken.
util::Result<std::unique_ptr<Engine>> restoreEngine(const util::Json& record);

}  // namespace quorlane::game
