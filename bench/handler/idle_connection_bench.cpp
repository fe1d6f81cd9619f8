// What an idle WebSocket connection costs the server's heap: the objects
// the session makes for every connection once its handshake is done (the
// client, its queue, the connection record with its reader and buckets,
// its place under the connection caps and in the keep-alive list, and its
// node in the hub's table of clients), made for many connections at once
// as the session makes them, and counted by this program's operator new.
// The kernel's side of the socket (its buffers, its entry in the loop's
// epoll set) is not here: these sockets are never opened.
//
// Reported per connection: heap bytes as malloc hands them out (each
// block's usable size plus its eight-byte header), and allocations.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "db/sqlite_store.hpp"
#include "handler/client_conn.hpp"
#include "handler/connection_list.hpp"
#include "handler/hub.hpp"
#include "http/connection_limits.hpp"

namespace {

std::atomic<long> heapBytes{0};
std::atomic<long> allocations{0};

// glibc's chunk header, which every block carries on top of its usable size.
constexpr long kBlockHeader = sizeof(std::size_t);

void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  heapBytes.fetch_add(static_cast<long>(malloc_usable_size(p)) + kBlockHeader, std::memory_order_relaxed);
  allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  heapBytes.fetch_sub(static_cast<long>(malloc_usable_size(p)) + kBlockHeader, std::memory_order_relaxed);
  allocations.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using namespace quorlane;
using handler::Client;

void noWake(const std::shared_ptr<void>&) {}

// Made the way the session makes a connection after its handshake.
std::shared_ptr<Client> idleConnection(boost::asio::io_context& io, handler::Hub& hub,
                                       http::ConnectionTable& table, const handler::ConnectionListPtr& list,
                                       const std::string& address) {
  auto conn = std::make_unique<Client::Conn>(-1, io, list);
  conn->slot = std::move(*table.admit(address));
  conn->slot.upgrade();
  auto client = std::make_shared<Client>(handler::generateClientID(), hub.connectionLimits.sendBudgetBytes,
                                         hub.connectionLimits.voiceQueueBytes);
  client->conn = std::move(conn);
  Client::Conn& c = *client->conn;
  c.owner = client.get();
  list->add(c);
  c.listed = true;
  c.slot.startWaiting(c, http::Waiting::FirstMessage);
  client->send->setWaker(client, &noWake);
  hub.addClient(client);
  return client;
}

void idleConnections(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  // The load tool's connections come from four addresses.
  const std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  double bytes = 0;
  double blocks = 0;
  for (auto _ : state) {
    // A hub of its own each round, so that its table's buckets grow with
    // the connections every time, as in a server that has just started.
    state.PauseTiming();
    boost::asio::io_context io;
    auto hub = std::make_unique<handler::Hub>(
        io, handler::HubConfig{.rooms = room::newManager(), .store = std::make_shared<db::SqliteStore>()});
    auto table = std::make_shared<http::ConnectionTable>(http::ConnectionTable::Caps{});
    handler::ConnectionListPtr list(new handler::ConnectionList(*hub));
    std::vector<std::shared_ptr<Client>> clients;
    clients.reserve(count);
    state.ResumeTiming();

    const long bytesBefore = heapBytes.load();
    const long blocksBefore = allocations.load();
    for (std::size_t i = 0; i < count; ++i)
      clients.push_back(idleConnection(io, *hub, *table, list, addresses[i % addresses.size()]));
    bytes = static_cast<double>(heapBytes.load() - bytesBefore) / static_cast<double>(count);
    blocks = static_cast<double>(allocations.load() - blocksBefore) / static_cast<double>(count);
    for (const auto& c : clients) hub->dropClient(c);
    clients.clear();

    state.PauseTiming();
    hub.reset();
    state.ResumeTiming();
  }
  state.counters["heap_bytes_per_conn"] = bytes;
  state.counters["allocs_per_conn"] = blocks;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(idleConnections)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
