// Round trips over loopback TCP connections through one loop, the way the
// WebSocket connections are served: each server end waits for input, reads
// it, and writes it back. Once through our own poller (every socket added
// once, edge-triggered, reads and gathered writes on the descriptor), once
// through Asio's reactor as the connections were served before (a wait per
// message, then a speculative read and write). `conns` connections each
// send one message per iteration; the time is per round trip.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "handler/poller.hpp"
#include "handler/write_batch.hpp"

namespace {

using namespace quorlane;
namespace asio = boost::asio;

// A client's heartbeat as it comes over the wire (masked, 20 bytes of text).
constexpr std::size_t kMessageBytes = 26;

// Connected loopback pairs: the client end blocking, the server end not.
struct Pairs {
  std::vector<int> clients;
  std::vector<int> servers;

  explicit Pairs(int n) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, n) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("listen");
    }
    const int one = 1;
    for (int i = 0; i < n; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect");
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int s = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      clients.push_back(c);
      servers.push_back(s);
    }
    ::close(listener);
  }
  ~Pairs() {
    for (int fd : clients) ::close(fd);
    for (int fd : servers) ::close(fd);
  }
};

void sendAll(const Pairs& pairs) {
  static const std::array<char, kMessageBytes> kMessage{};
  for (int fd : pairs.clients) {
    if (::send(fd, kMessage.data(), kMessage.size(), 0) != static_cast<ssize_t>(kMessage.size())) {
      throw std::runtime_error("send");
    }
  }
}

void readAll(const Pairs& pairs) {
  std::array<char, kMessageBytes> reply{};
  for (int fd : pairs.clients) {
    if (::recv(fd, reply.data(), reply.size(), MSG_WAITALL) != static_cast<ssize_t>(reply.size())) {
      throw std::runtime_error("recv");
    }
  }
}

// A server end in the poller: reads until the socket is empty and writes
// each read back through the writer's own call.
struct Echo {
  handler::PollerRegistration reg;
  int fd = -1;
  int* answered = nullptr;

  static void ready(std::shared_ptr<void> owner, std::uint32_t events) {
    auto& self = *static_cast<Echo*>(owner.get());
    if ((events & EPOLLIN) == 0) return;
    std::array<char, 16 * 1024> buffer;
    for (;;) {
      const ssize_t n = ::recv(self.fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      handler::WriteBatch& batch = handler::threadBatch();
      batch.control.assign(buffer.data(), static_cast<std::size_t>(n));
      batch.build();
      handler::writeOut(self.fd, batch);
      batch.clear();
      ++*self.answered;
      if (static_cast<std::size_t>(n) < buffer.size()) return;
    }
  }
};

void pollerRoundTrips(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Pairs pairs(n);
  asio::io_context io(1);
  int answered = 0;
  std::vector<std::shared_ptr<Echo>> echoes;
  asio::post(io, [&] {
    for (int fd : pairs.servers) {
      auto e = std::make_shared<Echo>();
      e->fd = fd;
      e->reg.ready = &Echo::ready;
      e->reg.owner = e;
      e->answered = &answered;
      handler::Poller::of(io).add(fd, e->reg);
      echoes.push_back(e);
    }
  });
  io.run_one();
  for (auto _ : state) {
    answered = 0;
    sendAll(pairs);
    while (answered < n) io.run_one();
    readAll(pairs);
  }
  asio::post(io, [&] {
    for (auto& e : echoes) handler::Poller::of(io).remove(e->fd, e->reg);
  });
  io.run();
  state.SetItemsProcessed(state.iterations() * n);
}

// The same through Asio's reactor: a wait for each message.
struct AsioEcho : std::enable_shared_from_this<AsioEcho> {
  using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
  Socket socket;
  int* answered;
  AsioEcho(asio::io_context& io, int fd, int* a) : socket(io, asio::ip::tcp::v4(), fd), answered(a) {}

  void wait() {
    socket.async_wait(Socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->readOn();
    });
  }
  void readOn() {
    std::array<char, 16 * 1024> buffer;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block) break;
      if (ec) return;
      socket.write_some(asio::buffer(buffer.data(), n), ec);
      ++*answered;
      if (n < buffer.size()) break;
    }
    wait();
  }
};

void asioRoundTrips(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Pairs pairs(n);
  asio::io_context io(1);
  int answered = 0;
  std::vector<std::shared_ptr<AsioEcho>> echoes;
  for (int fd : pairs.servers) {
    echoes.push_back(std::make_shared<AsioEcho>(io, ::dup(fd), &answered));
    echoes.back()->socket.non_blocking(true);
    echoes.back()->wait();
  }
  for (auto _ : state) {
    answered = 0;
    sendAll(pairs);
    while (answered < n) io.run_one();
    readAll(pairs);
  }
  for (auto& e : echoes) e->socket.close();
  io.run();
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(pollerRoundTrips)->Arg(1)->Arg(64)->Arg(256);
BENCHMARK(asioRoundTrips)->Arg(1)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
