// heartbeat: N connections each keep K heartbeats in flight (closed loop),
// or together offer --rate round trips per second (open loop, paced per io
// thread), for the duration. Every heartbeat must get its ack, in order.

#include "core/heartbeat_ledger.hpp"
#include "fleet.hpp"
#include "pacer.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "target.hpp"
#include "workers.hpp"

namespace quorlane::load {

namespace asio = boost::asio;

namespace {

constexpr const char* kRoundTrip = "round_trip";

// One connection with its own ledger. In the closed loop each ack triggers the next heartbeat from
// `onText`; in the open loop the pacer calls `sendOne` and acks are only recorded.
class HeartbeatSession final : public WsConnection::Listener {
 public:
  HeartbeatSession(asio::io_context& io, const Target& target, Results& results, FleetCounters& counters)
      : io_(io), target_(target), results_(results), counters_(counters) {}
  ~HeartbeatSession() {
    if (conn_) conn_->detach();
  }

  void open() { conn_ = openWs(io_, target_, *this); }
  // A connection that never opened stays idle. Unpaced, this sends the first `inflight`
  // heartbeats, and one new heartbeat per ack keeps that number up: with 4, four go out and four
  // stay under way. Paced, it only enables `sendOne`.
  void run(std::size_t inflight, bool paced) {
    running_ = open_;
    paced_ = paced;
    if (!paced_) {
      for (std::size_t k = 0; k < inflight && running_; ++k) sendOne();
    }
  }
  void sendOne() {
    if (!running_) return;
    // Entered before sending, so the ack finds its heartbeat in the ledger and the time includes
    // the send.
    ledger_.sent(Clock::now());
    conn_->send(std::string(HeartbeatLedger::kHeartbeat));
  }
  // Acks still owed are received and checked as before, but trigger nothing new, so the number in
  // flight can fall to zero.
  void stop() { running_ = false; }
  // A closed connection counts as drained, since no more acks can come and waiting for them would
  // only use up the time limit.
  bool drained() const { return ledger_.inFlight() == 0 || over_; }
  bool over() const { return over_; }
  bool usable() const { return open_ && !over_; }
  void close() {
    // The ledger is closed off before the connection, after the worker has given outstanding acks
    // time to arrive.
    ledger_.finish(results_);
    closing_ = true;
    if (conn_) conn_->close();
  }

  void onOpen() override {
    open_ = true;
    counters_.settled.fetch_add(1);
  }
  void onText(std::string_view text, TimePoint at) override {
    auto rtt = ledger_.received(text, at, results_);
    // Without a round-trip time there is nothing to record, and no new heartbeat is sent in reply.
    if (!rtt) return;
    if (counters_.measuring.load(std::memory_order_relaxed)) {
      results_.latencies[kRoundTrip].record(*rtt);
      results_.add("round_trips");
    }
    // Independent of `measuring`: the loop is ended by `stop` or by the connection closing, both
    // of which `sendOne` checks through `running_`.
    if (!paced_) sendOne();
  }
  void onClosed(bool opened, const std::string&) override {
    over_ = true;
    running_ = false;
    countClosed(opened, closing_, results_, counters_);
    counters_.ended.fetch_add(1);
  }

 private:
  asio::io_context& io_;
  const Target& target_;
  Results& results_;
  FleetCounters& counters_;
  std::shared_ptr<WsConnection> conn_;
  HeartbeatLedger ledger_;
  bool open_ = false;
  bool running_ = false;
  bool paced_ = false;
  bool closing_ = false;
  bool over_ = false;
};

// Opens this worker's connections, drives them for `duration`, then stops sending, drains and
// closes, in that order.
Results heartbeatWorker(const Options& o, const Target& target, const Share& share, double duration) {
  IoPool pool(o.threads);
  Fleet<HeartbeatSession> fleet(pool);
  std::vector<std::vector<HeartbeatSession*>> byContext(pool.size());
  auto sources = sourcesFor(o, o.connections);
  // Created at full size because sessions keep references to their elements.
  std::vector<Target> targets(share.count, target);
  for (std::size_t i = 0; i < share.count; ++i) {
    // The index is global, so workers with different shares continue one numbering of connections.
    targets[i].source = sourceFor(share.first + i, sources);
    auto ctx = i % pool.size();
    auto s =
        std::make_unique<HeartbeatSession>(pool.at(ctx), targets[i], fleet.results(ctx), fleet.counters());
    byContext[ctx].push_back(s.get());
    fleet.add(ctx, std::move(s));
  }
  pool.start();
  fleet.openAll(256, std::chrono::seconds(60));

  bool paced = o.rate > 0;
  std::vector<std::unique_ptr<Pacer>> pacers;
  if (paced) {
    // The total is split evenly over workers, then threads: 10000/s over 2 workers of 4 threads is
    // 1250/s per pacer, whatever number of connections a thread holds.
    double perThread = o.rate / static_cast<double>(share.workers) / static_cast<double>(pool.size());
    for (std::size_t c = 0; c < pool.size(); ++c) {
      auto& mine = byContext[c];
      pacers.push_back(std::make_unique<Pacer>(pool.at(c), mine.size(), perThread, [&mine](std::size_t i) {
        if (!mine[i]->usable()) return false;
        mine[i]->sendOne();
        return true;
      }));
    }
  }
  // Set before the first heartbeat, so the earliest acks are counted too.
  fleet.counters().measuring = true;
  auto t0 = Clock::now();
  // Must precede the pacers: until `run` has set `running_`, `sendOne` returns without sending.
  fleet.forEach([&](HeartbeatSession& s) { s.run(o.inflight, paced); });
  pool.onEach([&](std::size_t c) {
    if (paced) pacers[c]->start();
  });
  std::this_thread::sleep_until(t0 + std::chrono::duration<double>(duration));
  pool.onEach([&](std::size_t c) {
    if (paced) pacers[c]->stop();
  });
  fleet.forEach([](HeartbeatSession& s) { s.stop(); });
  auto t1 = Clock::now();
  fleet.counters().measuring = false;

  // Acks arriving now still pass through the ledger's checks but are left out of the round trips
  // and latencies.
  fleet.waitAll([](const HeartbeatSession& s) { return s.drained(); },
                Clock::now() + std::chrono::seconds(5));
  fleet.forEach([](HeartbeatSession& s) { s.close(); });
  fleet.waitAll([](const HeartbeatSession& s) { return s.over(); }, Clock::now() + std::chrono::seconds(5));
  auto results = fleet.finish();
  // The sum of windows over the workers is divided by their number in `runHeartbeat`.
  results.add("window_ns", nanosSince(t0, t1));
  results.add("workers");
  return results;
}

}  // namespace

// Fills in 1000 connections and 10 seconds where the options give none, splits the connections
// over the workers and reports the merged results. A rate of 0 selects the closed loop.
int runHeartbeat(const Options& options, const Target& target) {
  Options o = options;
  if (o.connections == 0) o.connections = 1000;
  double duration = o.duration > 0 ? o.duration : 10;
  auto workerCount = workersFor(o, o.connections);
  Workers workers(workerCount, o.connections, [&](const Share& share, WorkerChannel&) {
    return heartbeatWorker(o, target, share, duration);
  });
  Results results = workers.collect(nullptr);

  // Mean window per worker in seconds, so workers running side by side are not counted as one long
  // run: round trips from 4 workers over 10 s each are divided by 10, not 40.
  double window = static_cast<double>(results.counter("window_ns")) / 1e9 /
                  static_cast<double>(std::max<std::uint64_t>(1, results.counter("workers")));
  Report report("heartbeat", setupText(o, o.connections, workerCount));
  report.text("offered load", "mode",
              o.rate > 0 ? "open loop, " + thousands(static_cast<std::uint64_t>(o.rate)) + " round trips/s"
                         : "closed loop, " + std::to_string(o.inflight) + " in flight per connection");
  report.count("connections", "connections", o.connections);
  report.count("round trips", "round_trips", results.counter("round_trips"));
  report.rate("round trips/s", "round_trips_per_s",
              window > 0 ? static_cast<double>(results.counter("round_trips")) / window : 0);
  report.latency("round trip", "round_trip", results.latencies[kRoundTrip]);
  return report.print(results);
}

}  // namespace quorlane::load
