#include "room_match_load.hpp"

#include <mutex>

#include <boost/asio/steady_timer.hpp>

#include "core/join_retries.hpp"
#include "core/match_player.hpp"
#include "core/url_list.hpp"
#include "fleet.hpp"
#include "instance_probe.hpp"
#include "match_finish.hpp"
#include "match_load.hpp"
#include "scenarios.hpp"
#include "target.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using util::Json;

namespace {

class RoomMember;

// What the members of one room share; they run on one io thread.
struct MatchRoom {
  std::vector<RoomMember*> members;  // the host first
  std::string id;
  bool running = false;
  std::uint64_t starts = 0;  // matches the host has started
  // A member's instance was dropped: nobody of the room plays on.
  bool cut = false;

  // On the room's thread, when instance `dead` was dropped.
  void instanceDropped(std::size_t dead, Results& results);
};

class RoomMember final : public WsConnection::Listener {
 public:
  RoomMember(asio::io_context& io, const Target& target, std::size_t instance, const InstanceProbe& probe,
             Results& results, FleetCounters& counters, const std::atomic<bool>& marking, MatchRoom& room,
             std::size_t index, std::uint32_t seed)
      : io_(io),
        target_(target),
        instance_(instance),
        probe_(probe),
        results_(results),
        counters_(counters),
        marking_(marking),
        room_(room),
        index_(index),
        player_(seed, nickname(index)),
        retry_(io) {}
  ~RoomMember() {
    if (conn_) conn_->detach();
  }

  void open() { conn_ = openWs(io_, target_, *this); }
  // The host makes the room; the others join once it exists.
  void enter() {
    if (!open_ || over_) return;
    if (host()) {
      send(Json{{"type", "create_room"},
                {"payload", {{"nickname", nickname(index_)}, {"max_players", RoomMatchLoad::kSeats}}}});
    } else {
      send(Json{{"type", "join_room"}, {"payload", {{"room_id", room_.id}, {"nickname", nickname(index_)}}}});
    }
  }
  void run() {
    room_.running = true;
    if (seated_ && !over_ && !released_) setReady();
  }
  void stop() {
    room_.running = false;
    if (!seated_ || over_ || left_ || released_ || player_.inMatch()) return;
    // The host started a match whose "game_start" has not reached this
    // player yet: it plays that one to its end first.
    if (room_.starts > player_.matchesEnded()) return;
    leave();
  }
  bool seated() const { return seated_; }
  // Seated, or never will be.
  bool settled() const { return seated_ || over_ || gaveUp_ || released_; }
  bool finished() const { return over_ || left_ || released_ || !seated_; }
  bool over() const { return over_; }
  bool inMatch() const { return !released_ && player_.inMatch(); }
  std::size_t instance() const { return instance_; }
  // The end of the run: a connection that broke is an error, unless its
  // instance was dropped; every player of a dropped instance is counted as
  // lost to it.
  void close() {
    if (open_ && probe_.dropped(instance_)) {
      results_.add("players_lost_to_dropped_instance");
    } else if (broken_) {
      results_.error(err::kConnectionLost);
    }
    closing_ = true;
    if (conn_) conn_->close();
  }
  // The room is cut by a dropped instance: this player plays no more. On
  // the dropped instance its connection goes at once (a close would wait
  // for an answer that may never come); elsewhere it leaves the room.
  void release(bool onDroppedInstance) {
    if (released_) {
      if (onDroppedInstance && conn_ && !over_) abandon();
      return;
    }
    released_ = true;
    retry_.cancel();
    if (!conn_ || over_) return;
    if (onDroppedInstance) {
      abandon();
    } else if (seated_) {
      leave();
    }
  }
  const Results& marked() const { return marked_; }

  void onOpen() override {
    open_ = true;
    counters_.settled.fetch_add(1);
  }
  void onText(std::string_view text, TimePoint at) override {
    // What a cut room still sends is of no interest: its match is over for
    // the run, whatever the server makes of it.
    if (released_) return;
    auto msg = util::decode(text);
    auto type = util::str(msg, "type");
    const Json& payload = msg.contains("payload") ? msg["payload"] : kNull;
    if (type == "room_created" && host() && !seated_) {
      room_.id = util::str(payload, "room_id");
      seated_ = !room_.id.empty();
      if (!seated_) results_.error(err::kBadPayload);
      for (auto* m : room_.members) {
        if (m != this && seated_) m->enter();
      }
    } else if (type == "room_joined" && !host() && !seated_) {
      seated_ = util::str(payload, "room_id") == room_.id;
      if (!seated_) results_.error(err::kBadPayload);
    } else if (type == "error" && !seated_) {
      refused(payload);
    } else if (type == "room_state") {
      if (host()) startWhenReady(payload);
    } else if (type == "room_left") {
      left_ = true;
    } else if (MatchPlayer::handles(type)) {
      // Only the host knows when it starts a match; the others learn it here.
      if (type == "game_start" && !host() && !player_.inMatch()) player_.expectStart();
      bool wasIn = player_.inMatch();
      send(player_.handle(msg, at, marking_.load(std::memory_order_relaxed) ? marked_ : results_));
      if (wasIn && !player_.inMatch()) {
        // One match of the room, counted by its host.
        if (host() && counters_.measuring.load(std::memory_order_relaxed)) results_.add("matches_completed");
        if (room_.running) {
          setReady();
        } else {
          leave();
        }
      }
    } else {
      results_.error(err::kWrongType);
    }
  }
  void onClosed(bool opened, const std::string&) override {
    over_ = true;
    retry_.cancel();
    // A broken connection is judged at the end, when it is known whether
    // its instance was dropped.
    if (opened && !closing_) {
      broken_ = true;
      return;
    }
    countClosed(opened, closing_, results_, counters_);
  }

 private:
  static inline const Json kNull;
  static std::string nickname(std::size_t index) {
    // Appended rather than "p" + ...: g++ 12 warns falsely on the latter.
    std::string name = "p";
    name += std::to_string(index);
    return name;
  }
  bool host() const { return index_ == 0; }
  void send(const Json& msg) { conn_->send(util::encode(msg)); }
  void send(const std::vector<Json>& messages) {
    for (const auto& m : messages) send(m);
  }
  void setReady() { send(Json{{"type", "set_ready"}, {"payload", {{"ready", true}}}}); }
  void abandon() {
    conn_->abort();
    over_ = true;
  }
  void leave() { send(Json{{"type", "leave_room"}}); }

  // A refused "create_room" or "join_room". A join may come before the room
  // is listed on this player's instance: it is asked again a little later.
  void refused(const Json& payload) {
    if (host()) {
      results_.error(err::kServerError);
      gaveUp_ = true;
    } else if (joins_.refused(payload, results_)) {
      retry_.expires_after(JoinRetries::kPause);
      retry_.async_wait([this](boost::system::error_code ec) {
        if (!ec) enter();
      });
    } else {
      gaveUp_ = true;
    }
  }

  // The host starts a match once every seat is taken and ready; each
  // "set_ready" brings a "room_state", so the last one to arrive starts it.
  void startWhenReady(const Json& state) {
    if (!room_.running || player_.inMatch() || util::str(state, "state") != "waiting") return;
    const Json& players = state.contains("players") ? state["players"] : kNull;
    if (!players.is_array() || players.size() != RoomMatchLoad::kSeats) return;
    for (const auto& p : players) {
      if (!util::boolean(p, "is_ready")) return;
    }
    ++room_.starts;
    send(player_.startMatch());
  }

  asio::io_context& io_;
  const Target& target_;
  std::size_t instance_;
  const InstanceProbe& probe_;
  Results& results_;
  FleetCounters& counters_;
  const std::atomic<bool>& marking_;
  MatchRoom& room_;
  std::size_t index_;
  MatchPlayer player_;
  Results marked_;
  JoinRetries joins_;
  asio::steady_timer retry_;
  std::shared_ptr<WsConnection> conn_;
  bool open_ = false;
  bool seated_ = false;
  bool gaveUp_ = false;
  bool left_ = false;
  bool closing_ = false;
  bool over_ = false;
  bool broken_ = false;
  bool released_ = false;
};

void MatchRoom::instanceDropped(std::size_t dead, Results& results) {
  bool touched = false;
  bool playing = false;
  for (auto* m : members) {
    touched = touched || m->instance() == dead;
    playing = playing || m->inMatch();
  }
  if (!touched) return;
  if (!cut) {
    cut = true;
    results.add("rooms_lost_to_dropped_instance");
    if (playing) results.add("matches_lost_to_dropped_instance");
  }
  for (auto* m : members) m->release(m->instance() == dead);
}

}  // namespace

struct RoomMatchLoad::Impl {
  Impl(const Options& o, const std::vector<Target>& instances, const Share& share)
      : pool(o.threads), fleet(pool), probe(pool.at(0), instances, [this](std::size_t i) { dropped(i); }) {
    auto sources = sourcesFor(o, o.rooms * kSeats);
    auto seed = static_cast<std::uint32_t>(o.seed != 0 ? o.seed : Clock::now().time_since_epoch().count());
    targets.reserve(share.count * kSeats);
    for (std::size_t r = 0; r < share.count; ++r) {
      auto global = share.first + r;
      // A room's members share its state, so they share one io thread.
      auto ctx = r % pool.size();
      rooms.push_back(std::make_unique<MatchRoom>());
      for (std::size_t m = 0; m < kSeats; ++m) {
        auto connection = global * kSeats + m;
        auto instance = instanceFor(global, m, instances.size());
        auto& t = targets.emplace_back(instances[instance]);
        t.source = sourceFor(connection, sources);
        auto member = std::make_unique<RoomMember>(pool.at(ctx), t, instance, probe, fleet.results(ctx),
                                                   fleet.counters(), marking, *rooms.back(), m,
                                                   seed + static_cast<std::uint32_t>(connection));
        rooms.back()->members.push_back(member.get());
        fleet.add(ctx, std::move(member));
      }
    }
  }

  // The threads stop before the sessions they run are destroyed.
  ~Impl() { pool.stop(); }

  // On the probe's context: the rooms with a player there are cut, each on
  // its own thread.
  void dropped(std::size_t instance) {
    fleet.results(0).add(droppedInstanceKey(instance));
    for (std::size_t c = 0; c < pool.size(); ++c) {
      asio::post(pool.at(c), [this, c, instance] {
        for (std::size_t r = c; r < rooms.size(); r += pool.size())
          rooms[r]->instanceDropped(instance, fleet.results(c));
      });
    }
  }

  IoPool pool;
  Fleet<RoomMember> fleet;
  // Before the members, which read it; destroyed after the pool stopped.
  InstanceProbe probe;
  std::vector<std::unique_ptr<MatchRoom>> rooms;
  std::vector<Target> targets;
  std::atomic<bool> marking{false};
  std::size_t unseated = 0;
  TimePoint started;
};

RoomMatchLoad::RoomMatchLoad(const Options& options, const std::vector<Target>& instances, const Share& share)
    : impl_(std::make_unique<Impl>(options, instances, share)) {}

RoomMatchLoad::~RoomMatchLoad() = default;

void RoomMatchLoad::seat() {
  auto& fleet = impl_->fleet;
  auto& pool = impl_->pool;
  auto& rooms = impl_->rooms;
  pool.start();
  impl_->probe.start();
  fleet.openAll(256, std::chrono::seconds(60));
  pool.onEach([&](std::size_t c) {
    for (std::size_t r = c; r < rooms.size(); r += pool.size()) rooms[r]->members.front()->enter();
  });
  fleet.waitAll([](const RoomMember& m) { return m.settled(); }, Clock::now() + std::chrono::seconds(30));
  impl_->unseated = fleet.countIf([](const RoomMember& m) { return !m.seated(); });
}

void RoomMatchLoad::start() {
  impl_->fleet.counters().measuring = true;
  impl_->started = Clock::now();
  impl_->fleet.forEach([](RoomMember& m) { m.run(); });
}

void RoomMatchLoad::mark(bool on) { impl_->marking = on; }

Results RoomMatchLoad::finish() {
  impl_->marking = false;
  // Matches under way are played to their end; without bots nobody pauses.
  return finishMatchLoad(impl_->fleet, impl_->started, impl_->unseated, "player not seated");
}

}  // namespace quorlane::load
