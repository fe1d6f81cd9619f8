// The Redis connection's own cost: a pipeline of the size the outbox sends
// in one go, on a throwaway server of the benchmark's own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cluster/redis_connection.hpp"
#include "cluster/redis_url.hpp"
#include "support/throwaway_redis.hpp"

namespace {

using quorlane::cluster::Command;
using quorlane::cluster::RedisConnection;
using quorlane::testing::ThrowawayRedis;

constexpr std::size_t kPublishes = 100;
constexpr std::size_t kPayloadBytes = 200;

// A connection to `server` (null: the reason is given to `state`).
std::unique_ptr<RedisConnection> connect(benchmark::State& state, ThrowawayRedis* server,
                                         const std::string& whyNot, bool tls) {
  if (server == nullptr) {
    state.SkipWithError(whyNot.c_str());
    return nullptr;
  }
  auto url = quorlane::cluster::parseRedisUrl(tls ? server->tlsUrl() : server->url());
  if (!url.ok()) {
    state.SkipWithError(url.error().message.c_str());
    return nullptr;
  }
  if (tls) url->caFile = server->caFile();
  auto conn = RedisConnection::open(*url, std::chrono::seconds(2), std::chrono::seconds(2));
  if (!conn.ok()) {
    state.SkipWithError(conn.error().message.c_str());
    return nullptr;
  }
  return std::move(*conn);
}

void runPublishes(benchmark::State& state, RedisConnection& conn) {
  const std::vector<Command> batch(kPublishes,
                                   Command{"PUBLISH", "quorlane:bench", std::string(kPayloadBytes, 'x')});
  for (auto _ : state) {
    auto replies = conn.pipeline(batch);
    if (!replies.ok()) {
      state.SkipWithError(replies.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(replies->size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPublishes));
}

void pipelineOfPublishes(benchmark::State& state) {
  std::string whyNot;
  ThrowawayRedis* server = ThrowawayRedis::shared(whyNot);
  if (auto conn = connect(state, server, whyNot, false)) runPublishes(state, *conn);
}
BENCHMARK(pipelineOfPublishes);

// The same over TLS, to a server whose certificate the throwaway authority
// signed.
void pipelineOfPublishesOverTls(benchmark::State& state) {
  std::string whyNot;
  ThrowawayRedis* server = ThrowawayRedis::sharedTls(whyNot);
  if (auto conn = connect(state, server, whyNot, true)) runPublishes(state, *conn);
}
BENCHMARK(pipelineOfPublishesOverTls);

}  // namespace
