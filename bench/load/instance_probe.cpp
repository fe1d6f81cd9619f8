#include "instance_probe.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/instance_watch.hpp"
#include "io_pool.hpp"
#include "util/json.hpp"

namespace quorlane::load {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kPeriod{500};
constexpr std::string_view kHeartbeat = R"({"type":"heartbeat"})";
constexpr std::string_view kDroppedPrefix = "instance_dropped_";

}  // namespace

std::string droppedInstanceKey(std::size_t i) { return std::string(kDroppedPrefix) + std::to_string(i); }

std::size_t droppedInstances(const Results& results) {
  std::size_t n = 0;
  for (const auto& [name, count] : results.counters) {
    n += name.starts_with(kDroppedPrefix) && count > 0 ? 1 : 0;
  }
  return n;
}

void reportDroppedInstances(Report& report, const Results& results, std::size_t instances,
                            const std::string& players, bool matches) {
  auto dropped = droppedInstances(results);
  report.count("instances dropped", "instances_dropped", dropped);
  report.count(players + " lost to a dropped instance", "players_lost_to_dropped_instance",
               results.counter("players_lost_to_dropped_instance"));
  report.count("rooms cut by a dropped instance", "rooms_lost_to_dropped_instance",
               results.counter("rooms_lost_to_dropped_instance"));
  if (matches) {
    report.count("matches lost to a dropped instance", "matches_lost_to_dropped_instance",
                 results.counter("matches_lost_to_dropped_instance"));
  }
  report.check("every instance answered to the end", dropped == 0,
               dropped == 0 ? "" : std::to_string(dropped) + " of " + std::to_string(instances) + " dropped");
}

struct InstanceProbe::Impl {
  // One probe connection; its handlers run on the probe's context.
  struct Probe final : WsConnection::Listener {
    Probe(Impl& impl, std::size_t index) : impl(impl), index(index) {}
    ~Probe() {
      if (conn) conn->detach();
    }
    void onOpen() override {}
    void onText(std::string_view text, TimePoint) override {
      if (util::str(util::decode(text), "type") != "heartbeat_ack") return;
      inFlight = false;
      impl.watch.answered(index);
    }
    void onClosed(bool, const std::string&) override {
      over = true;
      impl.watch.lost(index);
    }
    Impl& impl;
    std::size_t index;
    std::shared_ptr<WsConnection> conn;
    bool inFlight = false;
    bool over = false;
  };

  Impl(asio::io_context& io, const std::vector<Target>& instances, std::function<void(std::size_t)> onDropped)
      : io(io),
        targets(instances),
        watch(instances.size()),
        flags(instances.size()),
        onDropped(std::move(onDropped)),
        timer(io) {
    for (std::size_t i = 0; i < targets.size(); ++i) probes.push_back(std::make_unique<Probe>(*this, i));
  }

  void tick() {
    auto now = Clock::now();
    for (auto& p : probes) {
      if (p->over || p->inFlight || watch.dropped(p->index)) continue;
      // Sent before the connection is open, it waits in the queue; the
      // silence counts all the same, so a connect that hangs is seen.
      p->inFlight = true;
      watch.sent(p->index, now);
      p->conn->send(std::string(kHeartbeat));
    }
    for (auto i : watch.check(now)) {
      flags[i].store(true);
      probes[i]->conn->abort();
      probes[i]->over = true;
      onDropped(i);
    }
    timer.expires_after(kPeriod);
    timer.async_wait([this](boost::system::error_code ec) {
      if (!ec) tick();
    });
  }

  asio::io_context& io;
  std::vector<Target> targets;
  InstanceWatch watch;
  std::vector<std::atomic<bool>> flags;
  std::function<void(std::size_t)> onDropped;
  asio::steady_timer timer;
  std::vector<std::unique_ptr<Probe>> probes;
};

InstanceProbe::InstanceProbe(asio::io_context& io, const std::vector<Target>& instances,
                             std::function<void(std::size_t)> onDropped)
    : impl_(std::make_unique<Impl>(io, instances, std::move(onDropped))) {}

InstanceProbe::~InstanceProbe() = default;

void InstanceProbe::start() {
  std::atomic<bool> done{false};
  asio::post(impl_->io, [this, &done] {
    for (auto& p : impl_->probes) p->conn = openWs(impl_->io, impl_->targets[p->index], *p);
    impl_->tick();
    done = true;
  });
  waitFor([&] { return done.load(); }, std::chrono::steady_clock::time_point::max());
}

bool InstanceProbe::dropped(std::size_t instance) const {
  return instance < impl_->flags.size() && impl_->flags[instance].load();
}

std::size_t InstanceProbe::droppedCount() const {
  std::size_t n = 0;
  for (const auto& f : impl_->flags) n += f.load() ? 1 : 0;
  return n;
}

}  // namespace quorlane::load
