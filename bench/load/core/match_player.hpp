#pragma once
// One scripted human in a match: plays its turns and answers its prompts as
// soon as they arrive, and checks what the server sends along the way
// ("game_start" before the first view, its own view only, "settlement_result"
// before "game_end", no refused move, no turn played for it by the time-out).
//
// The server handles a client's messages one after another, and a move that
// hands the turn to bots keeps the reading of that client's next message
// waiting until the bots are done. So every batch of moves is followed by a
// heartbeat, and the player acts only when all its heartbeats are answered:
// a move is then read at once, and its latency (send to the first view that
// shows a changed situation) measures the server, not the bots' pauses.

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "clock.hpp"
#include "results.hpp"
#include "util/json.hpp"

namespace quorlane::load {

class MatchPlayer {
 public:
  MatchPlayer(std::uint32_t seed, std::string nickname);

  // The messages that start a match in a room this player hosts.
  std::vector<util::Json> startMatch();
  // A match that another player (the host) starts: its "game_start" is the
  // next message of a match this player expects.
  void expectStart();
  // The messages `handle` just returned were not sent after all (the
  // caller left or dropped instead): nothing is owed for them.
  void unsent(const std::vector<util::Json>& messages);
  // After a reconnection: the server sends "game_start" again (when the
  // match still runs); what was owed on the old connection is gone.
  void expectRejoin();
  // A new connection: heartbeats and moves owed on the old one are gone.
  void resetConnection();
  // The match goes on without this player (it left the room, or the match
  // was over before it came back).
  void abandon();
  // Handles one server message of a match (the types below); returns what to
  // send now, in order. Types outside a match's vocabulary return false from
  // `handles`.
  std::vector<util::Json> handle(const util::Json& message, TimePoint at, Results& results);
  static bool handles(std::string_view type);

  bool inMatch() const { return stage_ != Stage::Idle; }
  // Matches that reached "game_end" since this player was made.
  std::uint64_t matchesEnded() const { return matchesEnded_; }
  const std::string& playerId() const { return myId_; }
  // What the player waits for, for a report on a player that got stuck.
  std::string describe() const;

  // Latencies are recorded under this name.
  static constexpr const char* kMoveLatency = "move_to_snapshot";

 private:
  enum class Stage { Idle, Starting, Playing, Settled };

  std::vector<util::Json> act(Results& results);
  util::Json answer(const util::Json& effect);
  std::vector<util::Json> playTurn();
  const util::Json* randomEntry(const util::Json& list);
  std::string handCardUid(bool mustBeUsable);
  void sent(std::vector<util::Json>& out, util::Json move, TimePoint at);

  std::mt19937 rng_;
  std::string nickname_;
  std::string myId_;
  Stage stage_ = Stage::Idle;
  std::uint64_t matchesEnded_ = 0;

  util::Json view_;              // the latest view
  std::string viewKey_;          // its situation
  std::string actedKey_;         // the situation last acted on
  std::size_t acksOwed_ = 0;     // heartbeats not yet answered
  std::deque<TimePoint> moves_;  // moves whose view has not arrived
  TimePoint now_{};
};

// The situation a view shows: whose turn, which step, and the prompt this
// player must answer (or that it waits). Two views with the same key ask the
// same of the player.
std::string situationKey(const util::Json& view);

}  // namespace quorlane::load
