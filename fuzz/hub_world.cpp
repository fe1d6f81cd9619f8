#include "hub_world.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "db/store.hpp"
#include "engine_check.hpp"
#include "fuzz_check.hpp"
#include "game/engine.hpp"
#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "room/manager.hpp"
#include "util/json.hpp"

namespace quorlane::fuzz {

namespace asio = boost::asio;
using handler::Client;

namespace {

constexpr std::chrono::hours kNever{1};

// QUORLANE_FUZZ_TRACE=1 prints every message the clients receive, to read
// what an input did.
bool tracing() {
  static const bool on = std::getenv("QUORLANE_FUZZ_TRACE") != nullptr;
  return on;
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
  return [done = std::move(done)](std::exception_ptr failure) {
    *done = true;
    FUZZ_CHECK(!failure, "a hub task threw: " + what(failure));
  };
}

}  // namespace

HubWorld::HubWorld(const WorldOptions& options) {
  hub_ = std::make_unique<handler::Hub>(io_, room::NewManager(), timings(options.takeoverAtOnce));
  auto store = std::make_shared<db::Store>();
  FUZZ_CHECK(!store->Init(":memory:"), "the account store did not open");
  auto bea = store->Register("bea", "pass1234", "Bea");
  FUZZ_CHECK(bea.ok(), "the account of the second human could not be made");
  hub_->store = store;
  hub_->InitTestRooms();

  for (int i = 0; i < 3; ++i) slots_[i] = std::make_shared<Client>("aaaaaaaaaaa" + std::to_string(i));
  slots_[1]->updateInfo([&](Client::Info& info) {
    info.UserID = bea->ID;
    info.Username = bea->Username;
    info.Nickname = bea->Nickname;
  });

  auto& rooms = *hub_->RoomMgr;
  auto room = rooms.CreateRoom(slots_[0]->ID, "Ann", options.seats);
  handler::bindClientToSeat(*slots_[0], *room);
  FUZZ_CHECK(rooms.JoinRoom(room->ID, slots_[1]->ID, "Bea") != nullptr, "the second human could not join");
  handler::bindClientToSeat(*slots_[1], *room);
  roomID_ = room->ID;

  std::vector<std::string> ids, nicknames;
  std::vector<bool> bots;
  {
    std::unique_lock lock(room->mu);
    for (int i = 2; i < options.seats; ++i) {
      room::Player bot;
      bot.ID = "bot_" + roomID_ + "_" + std::to_string(i);
      bot.Nickname = "Bot" + std::to_string(i);
      bot.IsBot = bot.IsReady = true;
      room->PlayerOrder.push_back(bot.ID);
      room->Players.emplace(bot.ID, std::move(bot));
    }
    for (const auto& id : room->PlayerOrder) {
      ids.push_back(id);
      nicknames.push_back(room->Players.at(id).Nickname);
      bots.push_back(room->Players.at(id).IsBot);
    }
  }
  auto engine = game::NewEngine(ids, nicknames, bots, static_cast<std::int64_t>(ids.size()), options.seed);
  engine->Deal();
  auto match = std::make_shared<handler::Match>(roomID_, std::move(engine));
  hub_->putMatch(roomID_, match);
  {
    std::unique_lock lock(room->mu);
    room->State = std::string(room::kStatePlaying);
    room->HarmonyTarget = match->engine->HarmonyTarget;
  }
  asio::co_spawn(asio::make_strand(io_), handler::processBotTurns(*hub_, match),
                 reportFailure(std::make_shared<bool>(false)));
  settle();
}

HubWorld::~HubWorld() {
  // The store's workers finish first; what is left on the io context (timers
  // of an hour) goes with it.
  hub_.reset();
}

void HubWorld::settle() {
  if (io_.stopped()) io_.restart();
  io_.poll();
}

std::string HubWorld::expand(const Client& sender, std::string text) const {
  std::vector<std::string> hand;
  if (auto m = hub_->findMatch(sender.roomID())) {
    std::lock_guard lock(m->mu);
    if (const game::PlayerState* p = m->engine->GetPlayer(sender.ID)) hand = game::testing::uids(p->Hand);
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
      if (n < hand.size()) out += hand[n];
      i += 2;
    } else {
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
  asio::co_spawn(asio::make_strand(io_), hub_->handleMessage(c, text), reportFailure(done));
  // Store calls finish on the store's workers: wait for them, never for a
  // timer.
  while (!*done) {
    if (io_.stopped()) io_.restart();
    if (io_.run_one() == 0) break;
  }
  FUZZ_CHECK(*done, "the frame's handler never finished: " + text);
  settle();
}

void HubWorld::disconnect(std::size_t slot) {
  std::shared_ptr<Client> c = std::move(slots_[slot % kSlots]);
  if (!c) return;
  hub_->removeClient(c);
  settle();
}

void HubWorld::connect(std::size_t slot) {
  auto& c = slots_[slot % kSlots];
  if (c) return;
  std::string n = std::to_string(connections_++ % 100);
  c = std::make_shared<Client>("bbbbbbbbbb" + std::string(2 - n.size(), '0') + n);
}

void HubWorld::check() {
  std::set<std::string> roomIDs{roomID_};
  for (const auto& row : hub_->RoomMgr->ListRooms()) roomIDs.insert(util::str(row, "room_id"));
  for (const auto& c : slots_) {
    if (!c) continue;
    roomIDs.insert(c->roomID());
    std::vector<util::OutMessage> out;
    c->Send->drain(out);
    for (const auto& msg : out) {
      if (tracing()) std::fprintf(stderr, "%s <- %s\n", c->ID.c_str(), msg.data->c_str());
      util::Json decoded = util::decode(*msg.data);
      FUZZ_CHECK(decoded.is_object() && util::hasString(decoded, "type"), "a message that is no envelope: " + *msg.data);
    }
  }
  roomIDs.erase("");
  for (const auto& id : roomIDs) checkMatch(id);
}

void HubWorld::checkMatch(const std::string& roomID) {
  auto m = hub_->findMatch(roomID);
  if (!m) return;
  auto room = hub_->RoomMgr->GetRoom(roomID);
  std::lock_guard lock(m->mu);
  FUZZ_CHECK(!m->driving, "the continuation of the match in " + roomID + " stopped half way");
  const game::Engine& e = *m->engine;
  fuzz::checkMatch(e);
  // A match whose room is gone is no longer driven by anybody.
  if (!room) return;
  FUZZ_CHECK(e.Phase != game::kPhaseAllExited, "the finished match in " + roomID + " was not settled");
  if (e.IsEffectResolving()) {
    for (const auto& p : e.Players) {
      if (!e.EffectNeedsResponseFrom(p.ID)) continue;
      bool seated = false;
      {
        std::shared_lock roomLock(room->mu);
        seated = room->Players.count(p.ID) != 0;
      }
      FUZZ_CHECK(!p.IsBotLike() && seated && m->timedOutTurn != e.TurnID,
                 "the effect in " + roomID + " waits for " + p.ID + ", for whom the bot logic answers");
    }
  } else if (e.Phase == game::kPhasePlaying) {
    const game::PlayerState* cur = e.CurrentPlayer();
    FUZZ_CHECK(cur != nullptr && !cur->IsBotLike(), "a bot's turn was left unplayed in " + roomID);
  }
}

}  // namespace quorlane::fuzz
