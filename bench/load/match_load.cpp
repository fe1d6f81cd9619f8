#include "match_load.hpp"

#include <mutex>

#include "core/match_player.hpp"
#include "fleet.hpp"
#include "match_finish.hpp"
#include "scenarios.hpp"
#include "target.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using util::Json;

namespace {

class MatchSession final : public WsConnection::Listener {
 public:
  MatchSession(asio::io_context& io, const Target& target, Results& results, FleetCounters& counters,
               const std::atomic<bool>& marking, int playerCount, std::uint32_t seed)
      : io_(io),
        target_(target),
        results_(results),
        counters_(counters),
        marking_(marking),
        playerCount_(playerCount),
        player_(seed, "") {}
  ~MatchSession() {
    if (conn_) conn_->detach();
  }

  void open() { conn_ = openWs(io_, target_, *this); }
  void run() {
    running_ = seated_ && !over_;
    if (running_) send(player_.startMatch());
  }
  void stop() {
    running_ = false;
    if (seated_ && !player_.inMatch() && !over_) leave();
  }
  bool seated() const { return seated_; }
  bool finished() const { return over_ || left_; }
  bool over() const { return over_; }
  bool inMatch() const { return player_.inMatch(); }
  void close() {
    closing_ = true;
    if (conn_) conn_->close();
  }
  // What the player recorded while the load was marked.
  const Results& marked() const { return marked_; }

  void onOpen() override {
    counters_.settled.fetch_add(1);
    // A guest: the bot room's human seat gets the empty account nickname.
    send({Json{{"type", "create_bot_room"}, {"payload", {{"player_count", playerCount_}}}}});
  }
  void onText(std::string_view text, TimePoint at) override {
    auto msg = util::decode(text);
    auto type = util::str(msg, "type");
    if (type == "room_joined") {
      seated_ = !util::str(msg["payload"], "room_id").empty();
      if (!seated_) results_.error(err::kBadPayload);
    } else if (type == "room_state") {
      // Sent after the seat is taken and after every match; nothing to do.
    } else if (type == "room_left") {
      left_ = true;
    } else if (MatchPlayer::handles(type)) {
      bool wasIn = player_.inMatch();
      send(player_.handle(msg, at, marking_.load(std::memory_order_relaxed) ? marked_ : results_));
      if (wasIn && !player_.inMatch()) {
        if (counters_.measuring.load(std::memory_order_relaxed)) results_.add("matches_completed");
        results_.add("matches_ended");
        if (running_) {
          send(player_.startMatch());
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
    countClosed(opened, closing_, results_, counters_);
  }

 private:
  void send(const std::vector<Json>& messages) {
    for (const auto& m : messages) conn_->send(util::encode(m));
  }
  void leave() { send({Json{{"type", "leave_room"}}}); }

  asio::io_context& io_;
  const Target& target_;
  Results& results_;
  FleetCounters& counters_;
  const std::atomic<bool>& marking_;
  int playerCount_;
  MatchPlayer player_;
  Results marked_;
  std::shared_ptr<WsConnection> conn_;
  bool seated_ = false;
  bool running_ = false;
  bool left_ = false;
  bool closing_ = false;
  bool over_ = false;
};

}  // namespace

struct MatchLoad::Impl {
  Impl(const Options& o, const Target& target, const Share& share)
      : pool(o.threads), fleet(pool), targets(share.count, target) {
    auto sources = sourcesFor(o, o.matches);
    auto seed = static_cast<std::uint32_t>(o.seed != 0 ? o.seed : Clock::now().time_since_epoch().count());
    for (std::size_t i = 0; i < share.count; ++i) {
      auto global = share.first + i;
      targets[i].source = sourceFor(global, sources);
      auto ctx = i % pool.size();
      fleet.add(ctx, std::make_unique<MatchSession>(
                         pool.at(ctx), targets[i], fleet.results(ctx), fleet.counters(), marking,
                         3 + static_cast<int>(global % 4), seed + static_cast<std::uint32_t>(global)));
    }
  }

  // The threads stop before the sessions they run are destroyed.
  ~Impl() { pool.stop(); }

  IoPool pool;
  Fleet<MatchSession> fleet;
  std::vector<Target> targets;
  std::atomic<bool> marking{false};
  std::size_t unseated = 0;
  TimePoint started;
};

MatchLoad::MatchLoad(const Options& options, const Target& target, const Share& share)
    : impl_(std::make_unique<Impl>(options, target, share)) {}

MatchLoad::~MatchLoad() = default;

void MatchLoad::seat() {
  auto& fleet = impl_->fleet;
  impl_->pool.start();
  fleet.openAll(256, std::chrono::seconds(60));
  fleet.waitAll([](const MatchSession& s) { return s.seated() || s.over(); },
                Clock::now() + std::chrono::seconds(30));
  impl_->unseated = fleet.countIf([](const MatchSession& s) { return !s.seated(); });
}

void MatchLoad::start() {
  impl_->fleet.counters().measuring = true;
  impl_->started = Clock::now();
  impl_->fleet.forEach([](MatchSession& s) { s.run(); });
}

void MatchLoad::mark(bool on) { impl_->marking = on; }

Results MatchLoad::finish() {
  impl_->marking = false;
  // Matches under way are played to their end; with the bots' pauses a
  // six-player match takes well under a minute.
  return finishMatchLoad(impl_->fleet, impl_->started, impl_->unseated, "room not created");
}

void addMarked(Results& results, const Results& marked) {
  results.merge(marked);
  if (auto it = marked.latencies.find(MatchPlayer::kMoveLatency); it != marked.latencies.end()) {
    results.latencies[MatchLoad::kMarkedLatency].merge(it->second);
  }
}

}  // namespace quorlane::load
