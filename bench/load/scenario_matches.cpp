// matches: M bot rooms ("create_bot_room", 3 to 6 players in turn), each
// with one scripted human that starts a match, plays its turns and answers
// its prompts as soon as they arrive, and starts the next match when one
// ends, for the duration; then every running match is played to its end.
// Reports matches completed per minute and the latency from a move to the
// view that shows it.

#include "core/match_player.hpp"
#include "fleet.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "target.hpp"
#include "workers.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using util::Json;

namespace {

class MatchSession final : public WsConnection::Listener {
 public:
  MatchSession(asio::io_context& io, const Target& target, Results& results, FleetCounters& counters,
               int playerCount, std::uint32_t seed)
      : io_(io), target_(target), results_(results), counters_(counters), playerCount_(playerCount),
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
  std::uint64_t matches() const { return player_.matchesEnded(); }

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
      send(player_.handle(msg, at, results_));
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
  int playerCount_;
  MatchPlayer player_;
  std::shared_ptr<WsConnection> conn_;
  bool seated_ = false;
  bool running_ = false;
  bool left_ = false;
  bool closing_ = false;
  bool over_ = false;
};

Results matchesWorker(const Options& o, const Target& target, const Share& share, double duration) {
  IoPool pool(o.threads);
  Fleet<MatchSession> fleet(pool);
  auto sources = sourcesFor(o, o.matches);
  std::vector<Target> targets(share.count, target);
  auto seed = static_cast<std::uint32_t>(o.seed != 0 ? o.seed : Clock::now().time_since_epoch().count());
  for (std::size_t i = 0; i < share.count; ++i) {
    auto global = share.first + i;
    targets[i].source = sourceFor(global, sources);
    auto ctx = i % pool.size();
    fleet.add(ctx, std::make_unique<MatchSession>(pool.at(ctx), targets[i], fleet.results(ctx), fleet.counters(),
                                                  3 + static_cast<int>(global % 4),
                                                  seed + static_cast<std::uint32_t>(global)));
  }
  pool.start();
  fleet.openAll(256, std::chrono::seconds(60));
  fleet.waitAll([](const MatchSession& s) { return s.seated() || s.over(); }, Clock::now() + std::chrono::seconds(30));
  auto unseated = fleet.countIf([](const MatchSession& s) { return !s.seated(); });

  fleet.counters().measuring = true;
  auto t0 = Clock::now();
  fleet.forEach([](MatchSession& s) { s.run(); });
  std::this_thread::sleep_until(t0 + std::chrono::duration<double>(duration));
  fleet.forEach([](MatchSession& s) { s.stop(); });
  // Matches under way are played to their end; with the bots' pauses a
  // six-player match takes well under a minute.
  fleet.waitAll([](const MatchSession& s) { return s.finished(); }, Clock::now() + std::chrono::seconds(180));
  auto t1 = Clock::now();
  fleet.counters().measuring = false;
  auto unfinished = fleet.countIf([](const MatchSession& s) { return s.inMatch(); });
  fleet.forEach([](MatchSession& s) { s.close(); });
  fleet.waitAll([](const MatchSession& s) { return s.over(); }, Clock::now() + std::chrono::seconds(5));
  auto results = fleet.finish();
  results.error("room not created", unseated);
  results.error(err::kUnfinished, unfinished);
  results.add("window_ns", nanosSince(t0, t1));
  results.add("workers");
  return results;
}

}  // namespace

int runMatches(const Options& options, const Target& target) {
  Options o = options;
  double duration = o.duration > 0 ? o.duration : 60;
  auto workerCount = workersFor(o, o.matches);
  Workers workers(workerCount, o.matches,
                  [&](const Share& share, WorkerChannel&) { return matchesWorker(o, target, share, duration); });
  Results results = workers.collect(nullptr);

  double window = static_cast<double>(results.counter("window_ns")) / 1e9 /
                  static_cast<double>(std::max<std::uint64_t>(1, results.counter("workers")));
  Report report("matches", setupText(o, o.matches, workerCount));
  report.count("bot rooms (3-6 players)", "rooms", o.matches);
  report.count("matches completed", "matches_completed", results.counter("matches_completed"));
  report.rate("matches completed/min", "matches_per_min",
              window > 0 ? static_cast<double>(results.counter("matches_completed")) * 60 / window : 0);
  report.count("human moves", "moves", results.counter("moves"));
  report.latency("move to state_snapshot", "move_to_snapshot", results.latencies[MatchPlayer::kMoveLatency]);
  return report.print(results);
}

}  // namespace quorlane::load
