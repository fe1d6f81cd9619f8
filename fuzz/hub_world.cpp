/*
 * Builds an in-memory hub with one running match of two humans and one or more bots, feeds it
 * client frames, drops and connections, and checks the hub between them. The constructor,
 * disconnect and frame end in settle, which runs whatever is ready on the io context on the
 * calling thread, so check looks at a hub with no ready work left over. Bot delays are zero and
 * the turn timeout is an hour: a match still waiting for a bot at check time therefore means a
 * lost continuation, not a slow one.
 */
#include "hub_world.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "db/sqlite_store.hpp"
#include "engine_check.hpp"
#include "fuzz_check.hpp"
#include "game/engine.hpp"
#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "handler/presence.hpp"
#include "room/manager.hpp"
#include "util/json.hpp"

namespace quorlane::fuzz {

namespace asio = boost::asio;
using handler::Client;

namespace {

// Far longer than one input runs, so a timer set to it stays pending; settle polls and does not
// wait for it.
constexpr std::chrono::hours kNever{1};

// QUORLANE_FUZZ_TRACE=1 prints every message the clients receive, to read
// what an input did.
bool tracing() {
  // Only the variable's presence counts, so even the value 0 turns tracing on. It is read once per
  // process.
  static const bool kOn = std::getenv("QUORLANE_FUZZ_TRACE") != nullptr;
  return kOn;
}

handler::Timings timings(bool takeoverAtOnce) {
  handler::Timings t;
  t.botTurnDelay = std::chrono::milliseconds(0);
  t.botResponseDelay = std::chrono::milliseconds(0);
  t.turnTimeout = kNever;
  t.takeoverDelay = takeoverAtOnce ? std::chrono::milliseconds(0) : std::chrono::milliseconds(kNever);
  return t;
}

std::string what(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

// The hub's own tasks are detached, so their exceptions would vanish; the
// ones started here report them.
auto reportFailure(std::shared_ptr<bool> done) {
  // Called when the task ends, with a null pointer if nothing was thrown. The flag is set in both
  // cases, since frame loops on it.
  return [done = std::move(done)](std::exception_ptr failure) {
    *done = true;
    FUZZ_CHECK(!failure, "a hub task threw: " + what(failure));
  };
}

}  // namespace

HubWorld::HubWorld(const WorldOptions& options) {
  auto store = std::make_shared<db::SqliteStore>();
  FUZZ_CHECK(!store->init(":memory:"), "the account store did not open");
  auto bea = store->registerUser("bea", "pass1234", "Bea");
  FUZZ_CHECK(bea.ok(), "the account of the second human could not be made");
  hub_ = std::make_unique<handler::Hub>(
      io_, handler::HubConfig{
               .rooms = room::newManager(), .store = store, .timings = timings(options.takeoverAtOnce)});
  hub_->initTestRooms();

  // Twelve characters, like the IDs connect makes, but starting with "a", so the two kinds cannot
  // collide.
  for (int i = 0; i < 3; ++i) slots_[i] = std::make_shared<Client>("aaaaaaaaaaa" + std::to_string(i));
  slots_[1]->updateInfo([&](Client::Info& info) {
    info.userID = bea->id;
    info.username = bea->username;
    info.nickname = bea->nickname;
  });

  auto& rooms = *hub_->roomMgr;
  auto room = rooms.createRoom(slots_[0]->id, "Ann", options.seats);
  handler::bindClientToSeat(*slots_[0], *room);
  FUZZ_CHECK(rooms.joinRoom(room->id, slots_[1]->id, "Bea") != nullptr, "the second human could not join");
  handler::bindClientToSeat(*slots_[1], *room);
  roomID_ = room->id;

  std::vector<std::string> ids, nicknames;
  std::vector<bool> bots;
  {
    std::unique_lock lock(room->mu);
    // The humans hold the first two seats, so bots fill from index 2: 5 seats give bots 2, 3 and
    // 4.
    for (int i = 2; i < options.seats; ++i) {
      room::Player bot;
      bot.id = "bot_" + roomID_ + "_" + std::to_string(i);
      bot.nickname = "Bot" + std::to_string(i);
      bot.isBot = bot.isReady = true;
      room->playerOrder.push_back(bot.id);
      room->players.emplace(bot.id, std::move(bot));
    }
    // The three lists run parallel in playerOrder, so one index means the same seat in each.
    for (const auto& id : room->playerOrder) {
      ids.push_back(id);
      nicknames.push_back(room->players.at(id).nickname);
      bots.push_back(room->players.at(id).isBot);
    }
  }
  auto engine = game::newEngine(ids, nicknames, bots, static_cast<std::int64_t>(ids.size()), options.seed);
  engine->deal();
  auto match = std::make_shared<handler::Match>(io_, roomID_, std::move(engine));
  hub_->putMatch(roomID_, match);
  {
    std::unique_lock lock(room->mu);
    room->state = room::RoomState::Playing;
    room->harmonyTarget = match->engine->harmonyTarget;
  }
  // The match is already registered and its room marked as playing when this runs. Without it, a
  // match whose first turn falls to a bot would stand still.
  asio::co_spawn(match->home, handler::processBotTurns(*hub_, match),
                 reportFailure(std::make_shared<bool>(false)));
  settle();
}

HubWorld::~HubWorld() {
  // The store's workers finish first; what is left on the io context (timers
  // of an hour) goes with it.
  hub_.reset();
}

void HubWorld::settle() {
  // An io context that ran out of work stays stopped, and poll would then return without running
  // anything.
  if (io_.stopped()) io_.restart();
  io_.poll();
}

std::string HubWorld::expand(const Client& sender, std::string text) const {
  std::vector<std::string> hand;
  // A sender without a match, or not playing in it, keeps an empty hand, so its card placeholders
  // expand to nothing.
  if (auto m = hub_->findMatch(sender.roomID())) {
    std::lock_guard lock(m->mu);
    if (const game::PlayerState* p = m->engine->getPlayer(sender.id)) hand = game::testing::uids(p->hand);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '@' || i + 1 == text.size()) {
      out += text[i];
    } else if (text[i + 1] == 'R') {
      out += roomID_;
      ++i;
    } else if (text[i + 1] == 'C' && i + 2 < text.size() && text[i + 2] >= '0' && text[i + 2] <= '9') {
      auto n = static_cast<std::size_t>(text[i + 2] - '0');
      // With three cards in hand "@C1" becomes the second card's uid, while "@C7" is dropped
      // without a trace.
      if (n < hand.size()) out += hand[n];
      i += 2;
    } else {
      // Only the "@" is copied; the next character gets its own turn, so "@@R" gives "@" followed
      // by the room ID.
      out += text[i];
    }
  }
  return out;
}

void HubWorld::frame(std::size_t slot, std::string text) {
  std::shared_ptr<Client> c = slots_[slot % kSlots];
  if (!c) return;
  text = expand(*c, std::move(text));
  auto done = std::make_shared<bool>(false);
  // As on a connection: the handler runs on the io context, and one that
  // waits goes on as a task.
  asio::post(io_, [this, c, text, done] {
    auto waiting = hub_->handleMessage(c, text);
    if (waiting) {
      asio::co_spawn(io_, std::move(*waiting), reportFailure(done));
    } else {
      *done = true;
    }
  });
  // Store calls finish on the store's workers: wait for them, never for a
  // timer.
  while (!*done) {
    if (io_.stopped()) io_.restart();
    // Blocks until one handler has run. Zero means no work is left, so the loop ends and the check
    // below reports the unfinished handler instead of spinning.
    if (io_.run_one() == 0) break;
  }
  FUZZ_CHECK(*done, "the frame's handler never finished: " + text);
  settle();
}

void HubWorld::disconnect(std::size_t slot) {
  // Moving the pointer out frees the slot for a later connect, while the local copy keeps the
  // client alive through clientGone.
  std::shared_ptr<Client> c = std::move(slots_[slot % kSlots]);
  if (!c) return;
  handler::clientGone(*hub_, c);
  settle();
}

void HubWorld::connect(std::size_t slot) {
  auto& c = slots_[slot % kSlots];
  if (c) return;
  // Padded to two digits: count 5 ends in "05".
  std::string n = std::to_string(connections_++ % 100);
  c = std::make_shared<Client>("bbbbbbbbbb" + std::string(2 - n.size(), '0') + n);
}

void HubWorld::check() {
  // The first room is always included, so its match is checked even once the room is no longer
  // listed.
  std::set<std::string> roomIDs{roomID_};
  for (const auto& row : hub_->roomMgr->listRooms()) roomIDs.insert(util::str(row, "room_id"));
  for (const auto& c : slots_) {
    if (!c) continue;
    roomIDs.insert(c->roomID());
    std::vector<util::OutMessage> out;
    c->send->drain(out);
    for (const auto& msg : out) {
      if (tracing()) std::fprintf(stderr, "%s <- %s\n", c->id.c_str(), msg.data->c_str());
      util::Json decoded = util::decode(*msg.data);
      FUZZ_CHECK(decoded.is_object() && util::hasString(decoded, "type"),
                 "a message that is no envelope: " + *msg.data);
    }
  }
  roomIDs.erase("");
  for (const auto& id : roomIDs) checkMatch(id);
}

void HubWorld::checkMatch(const std::string& roomID) {
  auto m = hub_->findMatch(roomID);
  if (!m) return;
  auto room = hub_->roomMgr->getRoom(roomID);
  // The match lock is taken before the room lock further down; keep that order here.
  std::lock_guard lock(m->mu);
  FUZZ_CHECK(!m->driving, "the continuation of the match in " + roomID + " stopped half way");
  const game::Engine& e = *m->engine;
  // The qualifier is needed: the member of the same name hides the free function.
  fuzz::checkMatch(e);
  // A match whose room is gone is no longer driven by anybody.
  if (!room) return;
  FUZZ_CHECK(e.phase != game::Phase::AllExited, "the finished match in " + roomID + " was not settled");
  if (e.isEffectResolving()) {
    for (const auto& p : e.players) {
      if (!e.effectNeedsResponseFrom(p.id)) continue;
      bool seated = false;
      {
        std::shared_lock roomLock(room->mu);
        seated = room->players.count(p.id) != 0;
      }
      // A bot-like player, one no longer in the room, or a turn that has timed out should have
      // been answered for during settle, so none of them may still be awaited.
      FUZZ_CHECK(!p.isBotLike() && seated && m->timedOutTurn != e.turnID,
                 "the effect in " + roomID + " waits for " + p.id + ", for whom the bot logic answers");
    }
  } else if (e.phase == game::Phase::Playing) {
    const game::PlayerState* cur = e.currentPlayer();
    FUZZ_CHECK(cur != nullptr && !cur->isBotLike(), "a bot's turn was left unplayed in " + roomID);
  }
}

}  // namespace quorlane::fuzz
