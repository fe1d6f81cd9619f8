#include "handler/live_view.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "handler/match.hpp"
#include "util/owner_check.hpp"

namespace quorlane::handler {

namespace {

using Clock = std::chrono::steady_clock;

// One room as the panel lists it, its match's figures still to come.
struct LiveRoomRow {
  std::string id;
  Json row;
  bool hasHuman = false;
};

// The rows of one request, and how many matches have yet to answer. Each
// match writes only its own row; the last to answer hands the list over,
// and the counter's acquire-release makes every row visible to it.
struct LiveGather {
  std::vector<Json> rows;
  std::atomic<std::size_t> pending{0};
  std::function<void(Json)> done;

  void finishOne() {
    if (pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    Json list = Json::array();
    for (auto& row : rows) list.push_back(std::move(row));
    done(std::move(list));
  }
};

LiveRoomRow readRoom(const room::Room& r) {
  std::shared_lock lock(r.mu);
  LiveRoomRow out;
  out.id = r.id;
  Json seats = Json::array();
  for (const auto& id : r.playerOrder) {
    auto it = r.players.find(id);
    if (it == r.players.end()) continue;
    const room::Player& p = it->second;
    if (!p.isBot) out.hasHuman = true;
    seats.push_back({{"player_id", p.id},
                     {"nickname", p.nickname},
                     {"is_bot", p.isBot},
                     {"is_host", p.isHost},
                     {"connected", !p.isBot && !p.disconnected},
                     {"taken_over", !p.isBot && p.botControlled}});
  }
  out.row = {{"room_id", r.id},
             {"state", room::wireName(r.state)},
             {"max_players", r.maxPlayers},
             {"seats", std::move(seats)},
             {"match", nullptr}};
  return out;
}

// Home only. Null when the match has ended since it was found.
Json matchFigures(const Hub& hub, const std::shared_ptr<Match>& m) {
  QUORLANE_ASSERT_ON(m->home);
  std::lock_guard lock(m->mu);
  if (hub.findMatch(m->roomID) != m) return nullptr;
  const auto& e = *m->engine;
  const auto now = Clock::now();
  const auto* cur = e.currentPlayer();
  Json timerLeft = nullptr;
  // The earliest armed time-out that still stands for whoever the match
  // waits on now: when it passes, the server acts for that human.
  if (auto deadline = currentWait(hub, *m).deadline) {
    timerLeft =
        std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count(), 0);
  }
  return {{"round", e.roundNum},
          {"turn_phase", game::wireName(e.turnPhase)},
          {"current_player_id", cur != nullptr ? cur->id : ""},
          {"current_nickname", cur != nullptr ? cur->nickname : ""},
          {"timer_left_ms", std::move(timerLeft)},
          {"age_ms", std::chrono::duration_cast<std::chrono::milliseconds>(now - m->startedAt).count()}};
}

}  // namespace

void gatherLiveRooms(Hub& hub, std::function<void(Json rooms)> done) {
  // Seats first, each room under its own lock; the hub's table is read only
  // after that lock is released, as everywhere else.
  std::vector<LiveRoomRow> rooms;
  for (const auto& r : hub.roomMgr->allRooms()) rooms.push_back(readRoom(*r));
  std::sort(rooms.begin(), rooms.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  auto gather = std::make_shared<LiveGather>();
  gather->done = std::move(done);
  std::vector<std::pair<std::size_t, std::shared_ptr<Match>>> asks;
  for (auto& r : rooms) {
    auto m = hub.findMatch(r.id);
    if (!r.hasHuman && !m) continue;
    if (m) asks.emplace_back(gather->rows.size(), std::move(m));
    gather->rows.push_back(std::move(r.row));
  }
  // One count for each match, and one held here until every ask is posted,
  // so that a quick answer cannot finish the list early.
  gather->pending.store(asks.size() + 1, std::memory_order_relaxed);
  for (auto& ask : asks) {
    Match::Home home = ask.second->home;
    boost::asio::post(home, [&hub, gather, index = ask.first, m = std::move(ask.second)] {
      gather->rows[index]["match"] = matchFigures(hub, m);
      gather->finishOne();
    });
  }
  gather->finishOne();
}

std::size_t countLiveRooms(const Hub& hub) {
  std::size_t n = 0;
  for (const auto& r : hub.roomMgr->allRooms()) {
    bool human = false;
    {
      std::shared_lock lock(r->mu);
      human = r->hasHumanSeatLocked();
    }
    if (human || hub.findMatch(r->id)) ++n;
  }
  return n;
}

}  // namespace quorlane::handler
