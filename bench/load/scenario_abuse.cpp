// abuse: the matches load as the normal players, and beside it for the
// duration seven attacks, each on its own io thread and from its own loopback
// address (127.0.0.2 upward; the players connect from 127.0.0.1), so that a
// per-address limit on an attacker never touches the players. The siege's
// silent holders come from 127.0.1.1 upward, in worker processes of their
// own. With
// --server-pid the server's resident memory and open descriptors are read
// four times a second: before the attacks (the baseline), their peak, right
// after the attacks and once the players have played on alone for --settle
// seconds, by when a sound server is back near its baseline, and once more
// when the players have left too. The run is a result when the players saw
// no error; what each attack achieved is reported, not judged.

#include <algorithm>
#include <atomic>
#include <iostream>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>

#include "attack.hpp"
#include "attack_io.hpp"
#include "core/match_player.hpp"
#include "io_pool.hpp"
#include "match_load.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "server_watch.hpp"
#include "siege.hpp"
#include "target.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using util::Json;

namespace {

// Seconds of play before the baseline is read: every room seated and its
// first match under way.
constexpr auto kWarmup = std::chrono::seconds(5);
// An attack winds up (reads what is owed, closes) after its deadline, for
// at most this long; one that takes longer is abandoned.
constexpr auto kWindUp = std::chrono::seconds(40);
constexpr auto kSamplePeriod = std::chrono::milliseconds(250);
// After the players leave: the server hands freed memory back to the system
// on a 10-second sample that finds its connections gone, so a reading this
// long after tells memory still in use from memory merely kept. Two sample
// periods and a margin: the first sample may still see connections closing.
constexpr auto kEmptyWait = std::chrono::seconds(25);

struct AttackPlan {
  Attack run;
  const char* key;    // in the JSON line
  const char* label;  // in the table, should it fail
};

constexpr AttackPlan kAttacks[] = {
    {attackNonReaders, "non_readers", "never-reading members"},
    {attackHold, "hold", "held connections"},
    {attackBigFields, "big_fields", "big fields"},
    {attackAdminGuess, "admin_guess", "admin password guessing"},
    {attackFlood, "flood", "message flood"},
    {attackSmuggle, "smuggle", "smuggled request"},
    {attackSiege, "siege", "siege newcomers"},
};

asio::ip::address attackAddress(std::size_t index) {
  asio::ip::address_v4::bytes_type b{127, 0, 0, static_cast<unsigned char>(2 + index)};
  return asio::ip::address_v4(b);
}

bool onLoopbackV4(const Target& target) {
  const auto& a = target.endpoint.address();
  return a.is_v4() && a.to_v4().to_bytes()[0] == 127;
}

std::string fourFigures(const ServerSample& baseline, std::int64_t peak, const ServerSample& after,
                        const ServerSample& settled, bool memory) {
  auto pick = [&](const ServerSample& s) { return memory ? s.resident : s.descriptors; };
  auto show = [&](std::int64_t v) { return memory ? megabytes(v) : (v < 0 ? "-" : thousands(v)); };
  return show(pick(baseline)) + " / " + show(peak) + " / " + show(pick(after)) + " / " + show(pick(settled));
}

// Runs every attack until each has wound up (or the wind-up time is over);
// the results in the order of kAttacks.
std::vector<AttackResult> runAttacks(const Options& o, const Target& target, double duration) {
  constexpr std::size_t kCount = std::size(kAttacks);
  IoPool pool(kCount);
  std::vector<AttackResult> results(kCount);
  std::vector<std::atomic<bool>> done(kCount);
  auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
  for (std::size_t i = 0; i < kCount; ++i) {
    AttackSetup setup{&pool.at(i), target, deadline, &o};
    setup.target.source = attackAddress(i);
    asio::co_spawn(pool.at(i), kAttacks[i].run(setup), [&, i](std::exception_ptr e, AttackResult r) {
      if (e) {
        r = AttackResult{};
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          r.line(kAttacks[i].label, std::string("the attack failed: ") + ex.what());
        }
      }
      results[i] = std::move(r);
      done[i] = true;
    });
  }
  pool.start();
  waitFor([&] { return std::all_of(done.begin(), done.end(), [](const auto& d) { return d.load(); }); },
          deadline + kWindUp);
  // Stopping the pool destroys an attack still under way with its sockets.
  pool.stop();
  for (std::size_t i = 0; i < kCount; ++i) {
    if (!done[i]) results[i].line(kAttacks[i].label, "did not wind up in time; abandoned");
    results[i].name = kAttacks[i].key;
    results[i].data["source"] = attackAddress(i).to_string();
  }
  return results;
}

}  // namespace

int runAbuse(const Options& options, const Target& target) {
  Options o = options;
  if (o.matches == 0) o.matches = 200;
  double duration = o.duration > 0 ? o.duration : 60;
  if (!onLoopbackV4(target)) {
    std::cerr << "quorlane-load abuse: the server must listen on an IPv4 loopback address (127.x.x.x)\n";
    return 2;
  }
  // Forked before any thread of this process starts.
  std::optional<SiegeHolders> siege;
  if (o.siegeAddresses > 0 && o.siegeConnections > 0) siege.emplace(o, target, duration);
  std::optional<ServerWatch> watch;
  if (o.serverPid > 0) watch.emplace(o.serverPid, kSamplePeriod);

  // The players, in this process: the attacks need no more descriptors than
  // one process has, and sharing it keeps the players' view of time and
  // of the server's state the same as the attacks'.
  MatchLoad players(o, target, Share{0, 1, 0, o.matches});
  players.seat();
  players.start();
  std::this_thread::sleep_for(kWarmup);
  ServerSample baseline, afterAttacks, settled, peak;
  if (watch) {
    baseline = watch->now();
    watch->resetPeak();
  }

  players.mark(true);
  if (siege) siege->start();
  auto attacks = runAttacks(o, target, duration);
  players.mark(false);
  Results holders = siege ? siege->finish() : Results{};
  if (watch) {
    afterAttacks = watch->now();
    peak = watch->peak();
    // The kernel's high-water mark catches a spike between two readings;
    // it is updated lazily, so it may also lag behind them.
    peak.resident = std::max(peak.resident, peakResidentBytes(o.serverPid));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));
  if (watch) settled = watch->now();
  Results results = players.finish();
  ServerSample empty;
  if (watch) {
    std::this_thread::sleep_for(kEmptyWait);
    empty = watch->now();
  }

  Report report("abuse", std::to_string(o.matches) + " bot rooms (3-6 players), " +
                             std::to_string(o.threads) + " threads, " + o.url + "; attacks " +
                             thousands(static_cast<std::uint64_t>(duration)) + " s from 127.0.0.2-127.0.0." +
                             std::to_string(1 + std::size(kAttacks)) + ", settle " +
                             thousands(static_cast<std::uint64_t>(o.settle)) + " s");
  report.count("matches completed", "matches_completed", results.counter("matches_completed"));
  report.count("human moves", "moves", results.counter("moves"));
  report.latency("move to state_snapshot", "move_to_snapshot", results.latencies[MatchPlayer::kMoveLatency]);
  report.latency("  while attacked", "move_to_snapshot_attacked",
                 results.latencies[MatchLoad::kMarkedLatency]);
  if (watch) {
    report.line("server resident: base / peak / after / settled",
                fourFigures(baseline, peak.resident, afterAttacks, settled, true));
    report.line("server descriptors: base / peak / after / settled",
                fourFigures(baseline, peak.descriptors, afterAttacks, settled, false));
    report.line("server once everybody left",
                megabytes(empty.resident) + ", " +
                    (empty.descriptors < 0 ? "-" : thousands(empty.descriptors)) + " descriptors (" +
                    std::to_string(kEmptyWait.count()) + " s after the players left)");
    report.line("server", watch->alive() ? "alive" : "GONE: the process ended during the run");
    report.data("server", {{"rss_baseline", baseline.resident},
                           {"rss_peak", peak.resident},
                           {"rss_after_attacks", afterAttacks.resident},
                           {"rss_settled", settled.resident},
                           {"fds_baseline", baseline.descriptors},
                           {"fds_peak", peak.descriptors},
                           {"fds_after_attacks", afterAttacks.descriptors},
                           {"fds_settled", settled.descriptors},
                           {"rss_empty", empty.resident},
                           {"fds_empty", empty.descriptors},
                           {"alive", watch->alive()}});
  } else {
    report.line("server", "not read (no --server-pid)");
  }
  Json attackData = Json::object();
  for (const auto& a : attacks) {
    for (const auto& [label, text] : a.lines) report.line(label, text);
    attackData[a.name] = a.data;
  }
  if (siege) {
    const auto& life = holders.latencies["siege_lifetime"];
    report.line("siege holders",
                thousands(siege->connections()) + " silent from " + std::to_string(o.siegeAddresses) +
                    " addresses (127.0.1.x), " + thousands(holders.counter("siege_open_peak")) +
                    " open at most; " + thousands(holders.counter("siege_opened")) + " connects, " +
                    thousands(holders.counter("siege_closed_by_server")) + " closed by the server (" +
                    thousands(holders.counter("siege_closed_at_once")) + " within 1 s; median life " +
                    secondsText(TimePoint{}, TimePoint{} + std::chrono::nanoseconds(life.percentile(50))) +
                    "), " + thousands(holders.counter("siege_connect_failed")) + " connects failed");
    attackData["siege"]["holders"] = {{"connections", siege->connections()},
                                      {"open_peak", holders.counter("siege_open_peak")},
                                      {"opened", holders.counter("siege_opened")},
                                      {"closed_by_server", holders.counter("siege_closed_by_server")},
                                      {"closed_at_once", holders.counter("siege_closed_at_once")},
                                      {"connect_failed", holders.counter("siege_connect_failed")}};
  }
  report.data("attacks", attackData);
  return report.print(results);
}

}  // namespace quorlane::load
