#pragma once
// The running match of a room and the driver's operations on it.
//
// Every engine call, every read of engine fields and every broadcast that
// reads the engine happens under the match's own mutex. The mutex is held
// only across synchronous steps, never across a pause, and it is taken before
// any room lock (the broadcasts take room locks inside it).
//
// A match has a home: its own strand, where its continuation, its pauses and
// its timers run. A handler changes the match under the mutex, then hands
// the continuation to the home and returns, so the mover's next message is
// read at once, whatever the bots still have to do. A move that changes whom
// the match waits for announces it in the handler, so that the news leaves
// in the mover's own write, beside the view, instead of in a write of its
// own from the home (which may be the other loop).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "game/engine.hpp"
#include "handler/hub.hpp"
#include "handler/prompt_key.hpp"

namespace quorlane::handler {

// The question the match's open effect asks now (a default key when none).
PromptKey currentPrompt(const game::Engine& e);

// Whom the server waits for, and until when: the humans who answer for
// themselves and for whom a time-out is armed, and the earliest moment one
// of those time-outs acts. No players and no deadline: nobody is timed.
struct Wait {
  std::vector<std::string> playerIDs;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool operator==(const Wait&) const = default;
};

// A rejoining player sees this many of the match's last log lines.
inline constexpr std::size_t kMatchHistoryLines = 200;

struct Match {
  using Home = boost::asio::strand<boost::asio::io_context::executor_type>;

  Match(boost::asio::io_context& io, std::string room, std::unique_ptr<game::Engine> e)
      : roomID(std::move(room)),
        engine(std::move(e)),
        home(io.get_executor()),
        pace(home),
        turnTimer(home),
        promptTimer(home) {}

  const std::string roomID;
  const std::unique_ptr<game::Engine> engine;
  // When the match was dealt, for the admin page's view of its age.
  const std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
  // Where the continuation and the timers run. The timers below are used on
  // it only; each is re-armed rather than created, so a match holds at most
  // three, however many turns and prompts it has seen.
  const Home home;
  boost::asio::steady_timer pace;         // the continuation's pause before each bot step
  boost::asio::steady_timer turnTimer;    // the time-out of the turn in turnTimerFor
  boost::asio::steady_timer promptTimer;  // the time-out of the prompt in promptTimerArmed
  std::mutex mu;
  // Guarded by mu. The turn the turn timer runs for: armed once per turn, so
  // a turn's deadline counts from the first time a human had to act in it.
  std::int64_t turnTimerFor = -1;
  // Guarded by mu. When the armed turn and prompt time-outs run out.
  std::chrono::steady_clock::time_point turnDeadline{};
  std::chrono::steady_clock::time_point promptDeadline{};
  // Guarded by mu. The wait the room was last told of ("turn_timer").
  Wait announcedWait;
  // Guarded by mu. The log lines sent so far, the last kMatchHistoryLines,
  // for a player who comes back.
  std::deque<std::string> logHistory;
  // Guarded by mu. True while one continuation drives the match forward;
  // other paths that change the match leave the work to it.
  bool driving = false;
  // Guarded by mu. The turn whose time ran out, and its player: during it,
  // that player's own prompts are answered for by the bot logic (never
  // anybody else's) and their move is played.
  std::int64_t timedOutTurn = -1;
  std::string timedOutPlayer;
  // Guarded by mu. The prompt a time-out is armed for (one per prompt), and
  // the prompt whose time ran out with the humans it waited for then: the
  // bot logic answers for them.
  PromptKey promptTimerArmed;
  PromptKey timedOutPrompt;
  std::vector<std::string> timedOutPromptPlayers;
  // Guarded by mu. Changed since its record was last saved: every path that
  // changes the match tells the players (a view, a log line, a wait) or
  // hands a seat over, and each of those sets it.
  bool unsaved = true;
};

void registerMatchHandlers(Hub& hub);

// With `m.mu` held: whom the match waits for now (see Wait).
Wait currentWait(const Hub& hub, const Match& m);
// The "turn_timer" message of `w`, its time left counted from now.
std::string turnTimerMessage(const Wait& w);
// With `m.mu` held: when the wait differs from the one last told, every
// human seat is told the new one. True when it did.
bool announceWait(Hub& hub, Match& m);

// With `m.mu` held: each human seat with a queue gets its own view.
void broadcastSnapshots(Hub& hub, Match& m);
// With `m.mu` held: every pending log line to each human seat, in order.
void flushGameLogs(Hub& hub, Match& m);
// With `m.mu` held: settle, tell everybody, return the room to waiting and
// drop the match.
void handleAllExited(Hub& hub, const std::shared_ptr<Match>& m);

// Starts the continuation on the match's home and returns at once. The
// continuation drives the match forward after any accepted change: answers
// the prompts owed by bots and away players, settles a finished match, plays
// the turns of bots and taken-over seats, and stops when a human must act,
// arming that human's turn timer. At most one runs per match; one started
// while another runs returns at once (the running one sees the change).
void driveMatch(Hub& hub, const std::shared_ptr<Match>& m);
// A match brought back from its record: on its home, re-arms the turn and
// prompt time-outs it had (each with the time it had left; one without goes)
// and starts the continuation.
void resumeMatch(Hub& hub, const std::shared_ptr<Match>& m, std::optional<std::chrono::milliseconds> turnLeft,
                 std::optional<std::chrono::milliseconds> promptLeft);
// The continuation itself, for a caller that must see how it ends (a test
// world that reports failures); it must run on `m->home`. Everything else
// starts it through driveMatch.
Task<void> processBotTurns(Hub& hub, std::shared_ptr<Match> m);

}  // namespace quorlane::handler
