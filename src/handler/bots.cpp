// Bot pacing and the turn timer: the one continuation that drives a match
// forward after every accepted change, and the time-out of a human's turn.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "game/bot.hpp"
#include "handler/cluster_bridge.hpp"
#include "handler/match.hpp"
#include "handler/seats.hpp"
#include "metrics/counters.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"
#include "util/owner_check.hpp"

namespace quorlane::handler {

namespace asio = boost::asio;

PromptKey currentPrompt(const game::Engine& e) {
  if (!e.isEffectResolving()) return {};
  const auto& effect = *e.effect;
  bool everyone = effect.choiceType == game::kAllSelectCard;
  return PromptKey{e.turnID, effect.cardTypeID, effect.step, effect.choiceType,
                   everyone ? std::string() : effect.waitingFor};
}

namespace {

// The bots never offer a refused move, but a loop on a shared io thread must
// never spin: after this many refusals in a row the continuation stops.
constexpr int kMaxRefusals = 3;

enum class StepKind {
  Stop,         // a human must act, or nothing can move
  Settle,       // everybody has left play
  Answer,       // a bot or away player answers the one awaited prompt
  AnswerWalk,   // bots and away players answer an all-select prompt in match order
  BotMove,      // a bot or taken-over seat plays its turn
  TimedOutMove  // the move of a human whose time ran out
};

struct Step {
  StepKind kind = StepKind::Stop;
  std::string playerID;
  std::int64_t turnID = 0;
  std::chrono::milliseconds delay{0};
  bool operator==(const Step&) const = default;
};

// Whether a seated human is connected to this room (or still within the
// grace period of a dropped connection): such a player answers for
// themselves. Bots, taken-over seats and players without a seat (a guest
// who left) are answered for.
bool hasSeat(const Hub& hub, const std::string& roomID, const std::string& playerID) {
  auto room = hub.roomMgr->getRoom(roomID);
  if (!room) return false;
  std::shared_lock lock(room->mu);
  return room->players.count(playerID) != 0;
}

bool answeredForByBot(const Hub& hub, const Match& m, const game::PlayerState& p) {
  if (p.isBotLike()) return true;
  const auto& e = *m.engine;
  // A time-out answers only for the player whose time ran out: the idle
  // player of a timed-out turn, or the humans a timed-out prompt waited for.
  if (m.timedOutTurn == e.turnID && p.id == m.timedOutPlayer) return true;
  if (e.isEffectResolving() && m.timedOutPrompt == currentPrompt(e) &&
      std::find(m.timedOutPromptPlayers.begin(), m.timedOutPromptPlayers.end(), p.id) !=
          m.timedOutPromptPlayers.end()) {
    return true;
  }
  return !hasSeat(hub, m.roomID, p.id);
}

// The humans the open prompt waits for who answer for themselves. Called
// with m.mu held.
std::vector<const game::PlayerState*> humansAwaited(const Hub& hub, const Match& m) {
  std::vector<const game::PlayerState*> out;
  const auto& e = *m.engine;
  if (!e.isEffectResolving()) return out;
  if (e.effect->choiceType != game::kAllSelectCard) {
    const auto* p = e.getPlayer(e.effect->waitingFor);
    if (p != nullptr && !answeredForByBot(hub, m, *p)) out.push_back(p);
    return out;
  }
  for (const auto& p : e.players) {
    if (e.effectNeedsResponseFrom(p.id) && !answeredForByBot(hub, m, p)) out.push_back(&p);
  }
  return out;
}

// What the match needs next. Called with m.mu held.
Step nextStep(Hub& hub, const std::shared_ptr<Match>& m) {
  const auto& e = *m->engine;
  Step st;
  st.turnID = e.turnID;
  if (hub.findMatch(m->roomID) != m) return st;
  if (e.isEffectResolving()) {
    const auto& effect = *e.effect;
    if (effect.choiceType != game::kAllSelectCard) {
      const auto* p = e.getPlayer(effect.waitingFor);
      if (p != nullptr && answeredForByBot(hub, *m, *p)) {
        st = Step{StepKind::Answer, p->id, e.turnID, hub.timings.botResponseDelay};
      }
      return st;
    }
    for (const auto& p : e.players) {
      if (answeredForByBot(hub, *m, p) && e.effectNeedsResponseFrom(p.id)) {
        return Step{StepKind::AnswerWalk, p.id, e.turnID, hub.timings.botResponseDelay};
      }
    }
    return st;
  }
  if (e.phase == game::Phase::AllExited) return Step{StepKind::Settle, "", e.turnID, {}};
  if (e.phase != game::Phase::Playing) return st;
  const auto* cur = e.currentPlayer();
  if (cur == nullptr) return st;
  if (cur->isBotLike()) return Step{StepKind::BotMove, cur->id, e.turnID, hub.timings.botTurnDelay};
  if (m->timedOutTurn == e.turnID) return Step{StepKind::TimedOutMove, cur->id, e.turnID, {}};
  return st;
}

// The continuation's pause before a bot step, on the match's own timer: one
// continuation runs per match, so the timer has one waiter at most.
Task<void> pause(Match& m, std::chrono::milliseconds d) {
  QUORLANE_ASSERT_ON(m.home);
  if (d.count() <= 0) co_return;
  m.pace.expires_after(d);
  co_await m.pace.async_wait(asio::use_awaitable);
}

// One automatic answer; false when it was refused.
bool answerFor(game::Engine& e, const std::string& playerID) {
  Json response = game::botAutoEffectResponse(e, playerID);
  if (response.is_null()) return true;
  return !e.handleEffectResponse(playerID, response).has_value();
}

// Whether the turn still waits for its own player: for their move, or for
// their answer to the open prompt.
bool owesTheTurn(const game::Engine& e, const game::PlayerState& cur) {
  return !e.isEffectResolving() || e.effectNeedsResponseFrom(cur.id);
}

// The turn's time ran out: the bot logic plays the idle human's move. Runs on
// the match's home.
void onTurnTimeout(Hub& hub, const std::shared_ptr<Match>& m, std::int64_t turnID) {
  QUORLANE_ASSERT_ON(m->home);
  {
    std::lock_guard lock(m->mu);
    auto& e = *m->engine;
    if (hub.findMatch(m->roomID) != m) return;
    if (e.phase != game::Phase::Playing || e.turnID != turnID) return;
    if (m->timedOutTurn == turnID) return;
    const auto* cur = e.currentPlayer();
    if (cur == nullptr || cur->isBotLike()) return;
    if (!owesTheTurn(e, *cur)) {
      // They have played, and the turn waits for someone else's answer,
      // which has its own time-out: nobody is named. Should the turn come
      // back to them, they get a fresh time-out.
      m->turnTimerFor = -1;
      return;
    }
    e.log(cur->nickname + " 超时，自动出牌");
    metrics::add(metrics::Event::TurnTimeout);
    m->timedOutTurn = turnID;
    m->timedOutPlayer = cur->id;
    announceWait(hub, *m);
  }
  driveMatch(hub, m);
}

// The time-out of one prompt: if the same question still waits for humans
// when it expires, the bot logic answers for each of them. Runs on the
// match's home.
void onPromptTimeout(Hub& hub, const std::shared_ptr<Match>& m, const PromptKey& key) {
  QUORLANE_ASSERT_ON(m->home);
  {
    std::lock_guard lock(m->mu);
    auto& e = *m->engine;
    if (hub.findMatch(m->roomID) != m || currentPrompt(e) != key) return;
    auto idle = humansAwaited(hub, *m);
    if (idle.empty()) return;
    m->timedOutPrompt = key;
    m->timedOutPromptPlayers.clear();
    metrics::add(metrics::Event::PromptTimeout);
    for (const auto* p : idle) {
      e.log(p->nickname + " 超时，自动选择");
      m->timedOutPromptPlayers.push_back(p->id);
    }
    flushGameLogs(hub, *m);
    announceWait(hub, *m);
  }
  driveMatch(hub, m);
}

// Arms one of the match's timers. Re-arming cancels the earlier wait, whose
// handler then sees operation_aborted and does nothing; the handler holds the
// match weakly, so a pending time-out never keeps an ended match alive.
template <class OnExpiry>
void arm(asio::steady_timer& timer, asio::steady_timer::time_point at, const std::shared_ptr<Match>& m,
         OnExpiry onExpiry) {
  timer.expires_at(at);
  timer.async_wait(
      [weak = std::weak_ptr<Match>(m), onExpiry = std::move(onExpiry)](boost::system::error_code ec) {
        if (ec) return;
        if (auto match = weak.lock()) onExpiry(match);
      });
}

// Arms the time-out of the current turn if its human must act, and that of
// the open prompt if it waits for a human, then tells the room whom the
// server now waits for. Runs on the match's home.
void startTurnTimer(Hub& hub, const std::shared_ptr<Match>& m) {
  QUORLANE_ASSERT_ON(m->home);
  std::lock_guard lock(m->mu);
  const auto& e = *m->engine;
  if (hub.findMatch(m->roomID) != m || e.phase != game::Phase::Playing) return;
  // Timers armed together end together: a turn that opens with its
  // player's own prompt is one clock to the players, not two a few
  // microseconds apart.
  const auto deadline = asio::steady_timer::clock_type::now() + hub.timings.turnTimeout;
  // A prompt that waits for a human gets its own time-out, once.
  PromptKey key = currentPrompt(e);
  if (key != PromptKey{} && m->promptTimerArmed != key && !humansAwaited(hub, *m).empty()) {
    m->promptTimerArmed = key;
    arm(m->promptTimer, deadline, m,
        [&hub, key](const std::shared_ptr<Match>& match) { onPromptTimeout(hub, match, key); });
    m->promptDeadline = deadline;
  }
  const auto* cur = e.currentPlayer();
  std::int64_t turnID = e.turnID;
  if (cur != nullptr && !cur->isBotLike() && owesTheTurn(e, *cur) && m->turnTimerFor != turnID) {
    m->turnTimerFor = turnID;
    arm(m->turnTimer, deadline, m,
        [&hub, turnID](const std::shared_ptr<Match>& match) { onTurnTimeout(hub, match, turnID); });
    m->turnDeadline = deadline;
  }
  announceWait(hub, *m);
}

}  // namespace

Wait currentWait(const Hub& hub, const Match& m) {
  Wait w;
  const auto& e = *m.engine;
  if (hub.findMatch(m.roomID).get() != &m || e.phase != game::Phase::Playing) return w;
  auto consider = [&w](std::chrono::steady_clock::time_point at) {
    if (!w.deadline || at < *w.deadline) w.deadline = at;
  };
  const auto* cur = e.currentPlayer();
  bool turnTimed =
      cur != nullptr && !cur->isBotLike() && m.turnTimerFor == e.turnID && m.timedOutTurn != e.turnID;
  if (!e.isEffectResolving()) {
    if (turnTimed) {
      w.playerIDs.push_back(cur->id);
      consider(m.turnDeadline);
    }
    return w;
  }
  PromptKey prompt = currentPrompt(e);
  bool promptTimed = m.promptTimerArmed == prompt && m.timedOutPrompt != prompt;
  // Only those who answer for themselves: the bot logic answers for the
  // others at its own pace, without a time-out.
  for (const auto* p : humansAwaited(hub, m)) {
    bool timed = promptTimed || (turnTimed && p == cur);
    if (!timed) continue;
    w.playerIDs.push_back(p->id);
    if (promptTimed) consider(m.promptDeadline);
    if (turnTimed && p == cur) consider(m.turnDeadline);
  }
  if (w.playerIDs.empty()) w.deadline.reset();
  return w;
}

std::string turnTimerMessage(const Wait& w) {
  std::int64_t left = 0;
  if (w.deadline) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*w.deadline - std::chrono::steady_clock::now());
    left = std::max<std::int64_t>(ms.count(), 0);
  }
  // Written straight into its bytes: the room hears of the clock on most
  // moves, and a Json tree for two fields costs more than the rest of it.
  util::JsonWriter out;
  out.beginObject().key("payload").beginObject().key("remaining_ms").int64(left).key("waiting_for");
  util::writeListOrNull(out, w.playerIDs, [&out](const std::string& id) { out.string(id); });
  out.endObject().key("type").string("turn_timer").endObject();
  return out.take();
}

bool announceWait(Hub& hub, Match& m) {
  Wait w = currentWait(hub, m);
  if (w == m.announcedWait) return false;
  auto room = hub.roomMgr->getRoom(m.roomID);
  if (!room) return false;
  auto bytes = std::make_shared<const std::string>(turnTimerMessage(w));
  m.announcedWait = std::move(w);
  m.unsaved = true;
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) { q.push(bytes); });
  return true;
}

Task<void> processBotTurns(Hub& hub, std::shared_ptr<Match> m) {
  QUORLANE_ASSERT_ON(m->home);
  {
    std::lock_guard lock(m->mu);
    // Whatever started this (a rejoin, a takeover, a seat let go of) is a
    // change another instance resuming the match must know of.
    if (auto* cluster = hub.cluster()) cluster->matchChanged(*m);
    if (m->driving) co_return;
    m->driving = true;
  }
  int refusals = 0;
  // A bot's move opened an effect: once the effect is over, everybody gets
  // a fresh view.
  bool botOpenedEffect = false;
  bool armTimer = false;
  bool stopped = false;
  for (;;) {
    Step planned;
    {
      std::lock_guard lock(m->mu);
      auto& e = *m->engine;
      if (botOpenedEffect && !e.isEffectResolving()) {
        botOpenedEffect = false;
        if (hub.findMatch(m->roomID) == m) broadcastSnapshots(hub, *m);
      }
      planned = nextStep(hub, m);
      if (planned.kind == StepKind::Settle) {
        handleAllExited(hub, m);
        m->driving = false;
        co_return;
      }
      if (planned.kind == StepKind::Stop || refusals > kMaxRefusals) {
        m->driving = false;
        armTimer = hub.findMatch(m->roomID) == m;
        break;
      }
      // Whoever was waited for has acted: the room hears it before the
      // pause, not once the bots are done.
      announceWait(hub, *m);
    }
    co_await pause(*m, planned.delay);
    std::lock_guard lock(m->mu);
    auto& e = *m->engine;
    // The match may have moved on during the pause (a human answered, a
    // new match replaced this one): act only if the same step is still due.
    if (nextStep(hub, m) != planned) continue;
    switch (planned.kind) {
      case StepKind::Answer:
        refusals = answerFor(e, planned.playerID) ? 0 : refusals + 1;
        broadcastSnapshots(hub, *m);
        break;
      case StepKind::AnswerWalk: {
        // Answer for this player, then for every later one in match order
        // who still owes an answer, each after its own pause; one view
        // follows the walk.
        bool ok = answerFor(e, planned.playerID);
        refusals = ok ? 0 : refusals + 1;
        Step next = nextStep(hub, m);
        if (next.kind != StepKind::AnswerWalk) broadcastSnapshots(hub, *m);
        break;
      }
      case StepKind::BotMove:
      case StepKind::TimedOutMove: {
        auto move = game::botAutoPlay(e, planned.playerID);
        if (move.action.empty()) {
          // The bot logic offers no move: leave the turn to its timer.
          m->driving = false;
          armTimer = true;
          stopped = true;
          break;
        }
        refusals = e.confirmAction(planned.playerID, move.action, move.target) ? refusals + 1 : 0;
        broadcastSnapshots(hub, *m);
        flushGameLogs(hub, *m);
        if (e.isEffectResolving() && planned.kind == StepKind::BotMove) botOpenedEffect = true;
        break;
      }
      default:
        break;
    }
    if (stopped) break;
  }
  if (armTimer) startTurnTimer(hub, m);
}

void resumeMatch(Hub& hub, const std::shared_ptr<Match>& m, std::optional<std::chrono::milliseconds> turnLeft,
                 std::optional<std::chrono::milliseconds> promptLeft) {
  asio::post(m->home, [&hub, m, turnLeft, promptLeft] {
    {
      std::lock_guard lock(m->mu);
      const auto now = asio::steady_timer::clock_type::now();
      // A time-out without its time left is forgotten: the continuation
      // arms a fresh one if its wait is still due.
      if (turnLeft && m->turnTimerFor >= 0) {
        const std::int64_t turnID = m->turnTimerFor;
        m->turnDeadline = now + *turnLeft;
        arm(m->turnTimer, m->turnDeadline, m,
            [&hub, turnID](const std::shared_ptr<Match>& match) { onTurnTimeout(hub, match, turnID); });
      } else {
        m->turnTimerFor = -1;
      }
      if (promptLeft && m->promptTimerArmed != PromptKey{}) {
        const PromptKey key = m->promptTimerArmed;
        m->promptDeadline = now + *promptLeft;
        arm(m->promptTimer, m->promptDeadline, m,
            [&hub, key](const std::shared_ptr<Match>& match) { onPromptTimeout(hub, match, key); });
      } else {
        m->promptTimerArmed = PromptKey{};
      }
    }
    driveMatch(hub, m);
  });
}

void driveMatch(Hub& hub, const std::shared_ptr<Match>& m) {
  // Posted, never run in place: the handler that changed the match returns
  // first, so that the mover's own write (the view, the room's news) leaves
  // before the bots' next step is planned. The home is most often the
  // mover's own loop, where a post wakes nobody.
  asio::post(m->home, [&hub, m] {
    // Nobody awaits the continuation: a failure is logged, and the match's
    // next change starts a fresh one.
    asio::co_spawn(m->home, processBotTurns(hub, m), [roomID = m->roomID](const std::exception_ptr& failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        spdlog::error("Match continuation failed in room {}: {}", roomID, e.what());
      } catch (...) {
        spdlog::error("Match continuation failed in room {}", roomID);
      }
    });
  });
}

}  // namespace quorlane::handler
