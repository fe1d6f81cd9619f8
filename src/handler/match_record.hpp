#pragma once
// The record of one running match as the hub holds it: its room (settings,
// seats, recent chat), the state of its time-outs with the time they had
// left, the log lines a returning player is shown, and the engine's own
// record (game/engine_record.hpp). It is what a match leaves behind when its
// process stops, and what another process resumes it from.
//
// Contract:
// - `encodeMatchRecord(record, engine)` is a self-contained text (JSON)
//   carrying kMatchRecordVersion. It touches nothing; the caller holds the
//   match's mutex (the engine and the match's fields) and reads the room
//   under its lock when filling `record`.
// - `decodeMatchRecord(encodeMatchRecord(r, e))` gives back `r` and an engine
//   equal to `e` (see engine_record.hpp for what equal means).
// - `decodeMatchRecord` refuses, with a message and never by crashing or
//   throwing, any text it cannot take whole: longer than kMaxMatchRecordBytes,
//   not JSON, another version, a missing or mistyped field, seats that do not
//   match the engine's, or an engine record the engine refuses. Nothing in a
//   record is trusted: it comes back from disk or from another instance.
//
// Times are kept as milliseconds left, not as clock readings: a steady clock
// means nothing to another process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/engine.hpp"
#include "handler/prompt_key.hpp"
#include "util/error.hpp"

namespace quorlane::handler {

// Raised whenever the record's shape changes (the engine's record has its
// own number inside).
inline constexpr std::int64_t kMatchRecordVersion = 1;

// A real record is a few kilobytes; anything past this is not one of ours.
inline constexpr std::size_t kMaxMatchRecordBytes = 1 << 20;

// One seat of the room, as the room holds it (without its queue: a restored
// human seat is away until its player comes back).
struct SeatRecord {
  std::string id;
  std::string username;  // account of a logged-in human; empty for guests and bots
  std::string nickname;
  bool isReady = false;
  bool isHost = false;
  bool isBot = false;
  bool botControlled = false;
  bool disconnected = false;
  bool operator==(const SeatRecord&) const = default;
};

struct ChatRecord {
  std::string senderID;
  std::string nickname;
  std::string text;
  bool operator==(const ChatRecord&) const = default;
};

struct MatchRecord {
  std::string roomID;
  std::int64_t maxPlayers = 0;
  bool chaosMode = false;
  std::int64_t harmonyTarget = 0;
  std::vector<SeatRecord> seats;       // in seat order
  std::vector<ChatRecord> recentChat;  // oldest first

  // The turn time-out: the turn it was armed for (-1 none) and the time it
  // had left when the record was made, if it had not yet run out.
  std::int64_t turnTimerFor = -1;
  std::optional<std::int64_t> turnRemainingMs;
  // The prompt time-out, likewise.
  PromptKey promptTimerArmed;
  std::optional<std::int64_t> promptRemainingMs;
  // Time-outs that have run out and whose players the bot logic answers for.
  std::int64_t timedOutTurn = -1;
  std::string timedOutPlayer;
  PromptKey timedOutPrompt;
  std::vector<std::string> timedOutPromptPlayers;

  // The last log lines sent, for a player who comes back.
  std::vector<std::string> logHistory;

  bool operator==(const MatchRecord&) const = default;
};

std::string encodeMatchRecord(const MatchRecord& record, const game::Engine& engine);

struct DecodedMatch {
  MatchRecord record;
  std::unique_ptr<game::Engine> engine;
};

util::Result<DecodedMatch> decodeMatchRecord(std::string_view text);

}  // namespace quorlane::handler
