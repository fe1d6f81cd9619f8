// idle: N connections opened and held, each sending a heartbeat every 10 s
// (answered in order, as always). Several worker processes share the
// connections when one would run out of descriptors, and loopback source
// addresses share them when one address would run out of ephemeral ports.
// With --server-pid the server's resident memory is read before and while
// they are held, and reported per connection.

#include <random>

#include <boost/asio/steady_timer.hpp>

#include "core/heartbeat_ledger.hpp"
#include "fleet.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "target.hpp"
#include "workers.hpp"

namespace quorlane::load {

namespace asio = boost::asio;

namespace {

// Runs on one io_context and winds down in a fixed order: stop(), wait for drained(), close(),
// wait for over(). Closing sooner would finish the ledger with answers still on their way.
class IdleSession final : public WsConnection::Listener {
 public:
  IdleSession(asio::io_context& io, const Target& target, Results& results, FleetCounters& counters,
              std::chrono::nanoseconds period, std::chrono::nanoseconds phase)
      : io_(io),
        target_(target),
        results_(results),
        counters_(counters),
        timer_(io),
        period_(period),
        phase_(phase) {}
  ~IdleSession() {
    if (conn_) conn_->detach();
  }

  void open() { conn_ = openWs(io_, target_, *this); }
  bool held() const { return open_ && !over_; }
  // A lost connection counts as drained too: its outstanding heartbeats can no longer be answered,
  // and waiting for them would only use up the deadline.
  bool drained() const { return ledger_.inFlight() == 0 || over_; }
  bool over() const { return over_; }
  void stop() {
    // Cancelling does not reach a wait that has already expired and queued its handler without an
    // error, so the flag is what keeps that handler from sending and re-arming.
    stopped_ = true;
    timer_.cancel();
  }
  void close() {
    ledger_.finish(results_);
    closing_ = true;
    if (conn_) conn_->close();
  }

  void onOpen() override {
    open_ = true;
    counters_.settled.fetch_add(1);
    // Spread the heartbeats over the period instead of sending in waves.
    arm(phase_);
  }
  void onText(std::string_view text, TimePoint at) override {
    if (auto rtt = ledger_.received(text, at, results_)) {
      results_.latencies["round_trip"].record(*rtt);
      results_.add("heartbeats");
    }
  }
  void onClosed(bool opened, const std::string&) override {
    over_ = true;
    timer_.cancel();
    countClosed(opened, closing_, results_, counters_);
  }

 private:
  // The period runs from send to send, not from the answer, so a slow server can have several
  // heartbeats in flight. With a phase of 3 s and a period of 10 s they go out about 3, 13 and 23
  // s after opening.
  void arm(std::chrono::nanoseconds after) {
    timer_.expires_after(after);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec || stopped_ || over_) return;
      // Noted before the send, so that the ledger already knows the heartbeat when its answer
      // arrives.
      ledger_.sent(Clock::now());
      conn_->send(std::string(HeartbeatLedger::kHeartbeat));
      arm(period_);
    });
  }

  asio::io_context& io_;
  const Target& target_;
  Results& results_;
  FleetCounters& counters_;
  asio::steady_timer timer_;
  std::chrono::nanoseconds period_;
  std::chrono::nanoseconds phase_;
  std::shared_ptr<WsConnection> conn_;
  HeartbeatLedger ledger_;
  bool open_ = false;
  bool stopped_ = false;
  bool closing_ = false;
  bool over_ = false;
};

Results idleWorker(const Options& o, const Target& target, const Share& share, WorkerChannel& channel) {
  IoPool pool(o.threads);
  Fleet<IdleSession> fleet(pool);
  auto sources = sourcesFor(o, o.connections);
  // Full size from the start and never grown: each session keeps a reference to its element, which
  // a reallocation would leave dangling.
  std::vector<Target> targets(share.count, target);
  auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(o.heartbeatInterval));
  std::mt19937_64 rng(share.worker + 1);
  std::uniform_int_distribution<std::int64_t> phase(0, period.count());
  for (std::size_t i = 0; i < share.count; ++i) {
    targets[i].source = sourceFor(share.first + i, sources);
    auto ctx = i % pool.size();
    fleet.add(ctx,
              std::make_unique<IdleSession>(pool.at(ctx), targets[i], fleet.results(ctx), fleet.counters(),
                                            period, std::chrono::nanoseconds(phase(rng))));
  }
  pool.start();
  fleet.openAll(256, std::chrono::seconds(120));
  auto held = fleet.countIf([](const IdleSession& s) { return s.held(); });
  channel.note({{"ready", true}, {"held", held}});
  channel.waitRelease();

  // Counted before close(), which ends the connections and would turn held() false.
  auto stillHeld = fleet.countIf([](const IdleSession& s) { return s.held(); });
  // New heartbeats stop first, or the in-flight count might never reach zero; answers then get up
  // to 5 s before the ledgers are finished.
  fleet.forEach([](IdleSession& s) { s.stop(); });
  fleet.waitAll([](const IdleSession& s) { return s.drained(); }, Clock::now() + std::chrono::seconds(5));
  fleet.forEach([](IdleSession& s) { s.close(); });
  fleet.waitAll([](const IdleSession& s) { return s.over(); }, Clock::now() + std::chrono::seconds(10));
  auto results = fleet.finish();
  results.add("held_at_start", held);
  results.add("held_at_end", stillHeld);
  return results;
}

}  // namespace

int runIdle(const Options& options, const Target& target) {
  Options o = options;
  if (o.connections == 0) o.connections = 10000;
  double duration = o.duration > 0 ? o.duration : 30;
  auto workerCount = workersFor(o, o.connections);
  auto sources = sourcesFor(o, o.connections);
  // Read before the workers exist, so none of their connections are in it; -1 stands for no
  // reading.
  std::int64_t before = o.serverPid > 0 ? residentBytes(o.serverPid) : -1;
  std::int64_t after = -1;
  std::size_t ready = 0;
  Workers workers(workerCount, o.connections, [&](const Share& share, WorkerChannel& channel) {
    return idleWorker(o, target, share, channel);
  });
  auto t0 = Clock::now();
  Results results = workers.collect([&](std::size_t, const util::Json& line) {
    // Only ready lines reach the increment, and only the last worker's goes on: with 3 workers the
    // first two return here.
    if (!util::boolean(line, "ready") || ++ready < workers.count()) return;
    // Everybody is connected: hold the connections for the duration, so
    // that every one of them sends heartbeats, then read the memory.
    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
    // Must come before release(), after which the workers start closing the connections being
    // measured.
    if (o.serverPid > 0) after = residentBytes(o.serverPid);
    workers.release();
  });
  // Subtracting the hold leaves the workers' start and wind-down in the figure, hence "about": 34
  // s in all with a 30 s hold gives 4 s.
  auto connectTime = std::chrono::duration<double>(Clock::now() - t0).count() - duration;

  Report report("idle", setupText(o, o.connections, workerCount) + ", " + std::to_string(sources) +
                            (sources == 1 ? " source address" : " source addresses"));
  report.count("connections asked", "connections", o.connections);
  report.count("connections held", "held", results.counter("held_at_end"));
  // Connections lost during the hold count as failures too. The min keeps the unsigned subtraction
  // from wrapping.
  report.count("failures", "failures",
               o.connections - std::min<std::uint64_t>(o.connections, results.counter("held_at_end")));
  report.count("heartbeats answered", "heartbeats", results.counter("heartbeats"));
  report.rate("seconds to connect (about)", "connect_s", std::max(0.0, connectTime));
  report.latency("heartbeat round trip", "round_trip", results.latencies["round_trip"]);
  if (o.serverPid > 0 && before >= 0 && after >= 0) {
    report.bytes("server resident before", "rss_before", before);
    report.bytes("server resident while held", "rss_held", after);
    // At least 1, to avoid dividing by zero; the division is signed so that a fall in memory stays
    // negative. Growth of 50,000,000 bytes over 10,000 held gives 5,000 each.
    auto held = std::max<std::uint64_t>(1, results.counter("held_at_end"));
    report.bytes("server memory per connection", "bytes_per_connection",
                 (after - before) / static_cast<std::int64_t>(held));
  }
  return report.print(results);
}

}  // namespace quorlane::load
