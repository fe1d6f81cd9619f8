#include "siege.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "attack_io.hpp"
#include "scenarios.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kConnectWindow = 256;
constexpr auto kConnectPatience = std::chrono::seconds(5);
// Before a closed connection is opened again: an attacker keeping the table
// full, not flooding it with connects.
constexpr auto kReopenAfter = std::chrono::seconds(1);
constexpr auto kAtOnce = std::chrono::seconds(1);

struct HolderState {
  std::size_t connecting = 0;
  std::size_t running = 0;
  std::size_t open = 0;
  std::size_t peakOpen = 0;
  std::uint64_t opened = 0;
  std::uint64_t closedByServer = 0;
  std::uint64_t closedAtOnce = 0;
  std::uint64_t connectFailed = 0;
  LatencyHistogram lifetime;
};

asio::awaitable<void> holdSilently(std::shared_ptr<HolderState> state, Target target, TimePoint deadline) {
  auto ex = co_await asio::this_coro::executor;
  while (Clock::now() < deadline) {
    co_await waitUntil([&] { return state->connecting < kConnectWindow; }, deadline);
    if (Clock::now() >= deadline) break;
    tcp::socket socket(ex);
    ++state->connecting;
    auto ec = co_await connectBy(socket, target, earliest(deadline, Clock::now() + kConnectPatience));
    --state->connecting;
    if (ec) {
      if (ec != asio::error::operation_aborted || Clock::now() < deadline) ++state->connectFailed;
      co_await pause(kReopenAfter);
      continue;
    }
    ++state->opened;
    state->peakOpen = std::max(state->peakOpen, ++state->open);
    const auto openedAt = Clock::now();
    std::string got;
    ErrorCode rec;
    for (;;) {
      auto [e, n] = co_await readBy(socket, got, 512, deadline);
      rec = e;
      if (n == 0) break;  // anything the server says is followed by its close
    }
    --state->open;
    if (rec == asio::error::operation_aborted) break;  // the deadline
    ++state->closedByServer;
    const auto lived = Clock::now() - openedAt;
    if (lived < kAtOnce) ++state->closedAtOnce;
    state->lifetime.record(static_cast<std::uint64_t>(std::chrono::nanoseconds(lived).count()));
    co_await pause(kReopenAfter);
  }
  --state->running;
}

Results holdShare(const Options& o, Target target, const Share& share, WorkerChannel& channel,
                  double seconds) {
  channel.waitRelease();
  asio::io_context io(1);
  auto state = std::make_shared<HolderState>();
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (std::size_t i = 0; i < share.count; ++i) {
    Target t = target;
    t.source = siegeAddress(share.first + i, o.siegeConnections);
    ++state->running;
    asio::co_spawn(io, holdSilently(state, t, deadline), asio::detached);
  }
  io.run();
  Results r;
  r.add("siege_opened", state->opened);
  r.add("siege_closed_by_server", state->closedByServer);
  r.add("siege_closed_at_once", state->closedAtOnce);
  r.add("siege_connect_failed", state->connectFailed);
  r.add("siege_open_peak", state->peakOpen);
  r.latencies["siege_lifetime"] = state->lifetime;
  return r;
}

}  // namespace

asio::ip::address siegeAddress(std::size_t index, std::size_t perAddress) {
  const auto n = 1 + index / std::max<std::size_t>(1, perAddress);
  asio::ip::address_v4::bytes_type b{127, 0, static_cast<unsigned char>(1 + n / 256),
                                     static_cast<unsigned char>(n % 256)};
  return asio::ip::address_v4(b);
}

SiegeHolders::SiegeHolders(const Options& options, const Target& target, double seconds)
    : connections_(options.siegeAddresses * options.siegeConnections) {
  const Options o = options;
  workers_.emplace(workersFor(o, connections_), connections_,
                   [o, target, seconds](const Share& share, WorkerChannel& channel) {
                     return holdShare(o, target, share, channel, seconds);
                   });
}

void SiegeHolders::start() { workers_->release(); }

Results SiegeHolders::finish() { return workers_->collect({}); }

}  // namespace quorlane::load
