// soak: for the duration, accounts connect, log in, play bot matches, chat,
// drop out, rejoin and leave at random. A warm-up of the same load comes
// first; once everybody has left and the server is quiet, its memory and
// descriptors are the baseline. At the end, with everybody gone again, the
// server must be back: memory within 10 % of the baseline, descriptors at
// the baseline, nobody online and only the four permanent test rooms.

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "admin_client.hpp"
#include "fleet.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "soak_user.hpp"
#include "target.hpp"
#include "workers.hpp"

namespace quorlane::load {

namespace {

constexpr std::int64_t kTestRooms = 4;
// Turn timers (30 s) hold a little memory until they fire, even for a match
// that is over; the server is quiet only after the last one, and after it
// has given its free memory back (it looks every 10 s once nobody is
// connected).
constexpr auto kTimersSettle = std::chrono::seconds(45);

Results soakWorker(const Options& o, const Target& target, const Share& share, WorkerChannel& channel,
                   const std::string& prefix, double warmup, double duration) {
  IoPool pool(o.threads);
  Fleet<SoakUser> fleet(pool);
  auto seed = static_cast<std::uint32_t>(o.seed != 0 ? o.seed : Clock::now().time_since_epoch().count());
  for (std::size_t i = 0; i < share.count; ++i) {
    auto ctx = i % pool.size();
    fleet.add(ctx, std::make_unique<SoakUser>(
                       pool.at(ctx), target, fleet.results(ctx), prefix + std::to_string(share.first + i),
                       seed + static_cast<std::uint32_t>(i),
                       static_cast<int>(std::min<std::size_t>(o.leaveOdds, 1'000'000))));
  }
  pool.start();
  auto phase = [&](double seconds, bool first) {
    fleet.forEach([first](SoakUser& u) { first ? u.open() : u.restart(); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    fleet.forEach([](SoakUser& u) { u.stop(); });
    // A match under way is played to its end before its player leaves.
    fleet.waitAll([](const SoakUser& u) { return u.done(); }, Clock::now() + std::chrono::seconds(180));
    fleet.forEach([](SoakUser& u) {
      // One write per line: the io threads report at the same time.
      if (!u.done()) std::cerr << ("quorlane-load: user did not finish: " + u.describe() + "\n");
    });
    return fleet.countIf([](const SoakUser& u) { return !u.done(); });
  };
  phase(warmup, true);
  channel.note({{"warm", true}});
  channel.waitRelease();
  auto t0 = Clock::now();
  auto stuck = phase(duration, false);
  auto results = fleet.finish();
  results.error("user did not finish", stuck);
  results.add("window_ns", nanosSince(t0, Clock::now()));
  return results;
}

struct ServerState {
  std::int64_t rss = -1;
  std::int64_t fds = -1;
  std::int64_t online = -1;
  std::int64_t rooms = -1;
};

// Waits until nobody is online and only the test rooms are left (or a
// minute and a half has passed), then for the last timers, and reads the
// server's state.
ServerState quietState(const Options& o, AdminClient* admin, std::string& problem) {
  ServerState s;
  auto deadline = Clock::now() + std::chrono::seconds(90);
  while (admin != nullptr) {
    auto stats = admin->stats(problem);
    if (stats) {
      s.online = util::num(*stats, "online_clients", -1);
      s.rooms = util::num(*stats, "active_rooms", -1);
    }
    if (!stats || (s.online == 0 && s.rooms == kTestRooms) || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::this_thread::sleep_for(kTimersSettle);
  // Read before the next admin request, whose connection the server may
  // still hold for a moment after answering.
  if (o.serverPid > 0) {
    s.rss = residentBytes(o.serverPid);
    s.fds = openDescriptors(o.serverPid);
  }
  if (admin != nullptr) {
    if (auto stats = admin->stats(problem)) {
      s.online = util::num(*stats, "online_clients", -1);
      s.rooms = util::num(*stats, "active_rooms", -1);
    }
  }
  return s;
}

}  // namespace

int runSoak(const Options& options, const Target& target) {
  Options o = options;
  if (o.connections == 0) o.connections = 200;
  double duration = o.duration > 0 ? o.duration : 600;
  // A warm-up as long as the run, up to a minute: the server's caches (the
  // database's pages above all) fill as accounts and sessions pile up, and a
  // short warm-up would count their filling as growth.
  double warmup = o.warmup > 0 ? o.warmup : std::min(60.0, duration);

  std::string problem;
  std::unique_ptr<AdminClient> admin;
  if (const char* password = std::getenv(o.adminPasswordEnv.c_str());
      password != nullptr && *password != '\0') {
    admin = std::make_unique<AdminClient>(target);
    if (!admin->login(password, problem)) admin.reset();
  } else {
    problem = "no admin password in " + o.adminPasswordEnv;
  }
  // Account names unique to this run, so that reruns start afresh.
  auto prefix = "soak" + std::to_string(Clock::now().time_since_epoch().count() / 1000000 % 100000000) + "u";

  ServerState baseline;
  Workers workers(1, o.connections, [&](const Share& share, WorkerChannel& channel) {
    return soakWorker(o, target, share, channel, prefix, warmup, duration);
  });
  Results results = workers.collect([&](std::size_t, const util::Json& line) {
    if (!util::boolean(line, "warm")) return;
    baseline = quietState(o, admin.get(), problem);
    workers.release();
  });
  auto end = quietState(o, admin.get(), problem);

  Report report("soak", std::to_string(o.connections) + " accounts, " +
                            std::to_string(static_cast<int>(warmup)) + " s warm-up, " +
                            std::to_string(static_cast<int>(duration)) + " s, " + o.url);
  report.rate("seconds of load, finish included", "duration_s",
              static_cast<double>(results.counter("window_ns")) / 1e9);
  for (const char* name :
       {"connections", "logins", "rejoins", "matches_ended", "drops_in_match", "leaves_in_match", "drops",
        "drops_in_room", "reconnects", "chat_deliveries", "joins_refused", "moves"}) {
    report.count(name, name, results.counter(name));
  }
  report.latency("move to state_snapshot", "move_to_snapshot", results.latencies[MatchPlayer::kMoveLatency]);
  if (o.serverPid > 0) {
    report.bytes("server resident after warm-up", "rss_baseline", baseline.rss);
    report.bytes("server resident at the end", "rss_end", end.rss);
    report.count("server descriptors after warm-up", "fds_baseline",
                 static_cast<std::uint64_t>(baseline.fds));
    report.count("server descriptors at the end", "fds_end", static_cast<std::uint64_t>(end.fds));
  }
  bool havePid = o.serverPid > 0 && baseline.rss > 0 && end.rss > 0;
  report.check("memory within 10% of warm-up", havePid && end.rss * 10 <= baseline.rss * 11,
               havePid ? std::to_string(end.rss - baseline.rss) + " B change" : "needs --server-pid");
  report.check(
      "descriptors back to baseline", havePid && end.fds >= 0 && end.fds <= baseline.fds,
      havePid ? std::to_string(end.fds) + " vs " + std::to_string(baseline.fds) : "needs --server-pid");
  bool haveStats = admin != nullptr && end.online >= 0;
  report.check("nobody online", haveStats && end.online == 0,
               haveStats ? std::to_string(end.online) + " online" : problem);
  report.check("only the 4 test rooms left", haveStats && end.rooms == kTestRooms,
               haveStats ? std::to_string(end.rooms) + " rooms" : problem);
  return report.print(results);
}

}  // namespace quorlane::load
