#include "handler/poller.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <memory>
#include <vector>

namespace quorlane::handler {
namespace {

// Runs `f` as one of the loop's handlers, where the poller is used, and
// whatever else is ready with it.
template <class F>
void inLoop(boost::asio::io_context& io, F f) {
  boost::asio::post(io, f);
  io.restart();
  io.poll();
}

// Lets the loop handle what is ready.
void turn(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// One end of a socket pair in the poller, counting its edges; the test
// holds the other end.
struct Watched {
  PollerRegistration reg;
  int fd = -1;
  int peer = -1;
  int inputEdges = 0;
  // When set, the first edge takes this other one out and drops it.
  std::shared_ptr<Watched>* victim = nullptr;

  Watched() {
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds.data()) != 0)
      throw std::runtime_error("socketpair");
    fd = fds[0];
    peer = fds[1];
  }
  ~Watched() {
    ::close(fd);
    ::close(peer);
  }

  static void ready(std::shared_ptr<void> owner, std::uint32_t events) {
    auto& self = *static_cast<Watched*>(owner.get());
    if ((events & EPOLLIN) == 0) return;
    ++self.inputEdges;
    char buffer[256];
    while (::read(self.fd, buffer, sizeof buffer) > 0) {
    }
    if (self.victim != nullptr && *self.victim) {
      auto& other = **self.victim;
      other.reg.poller->remove(other.fd, other.reg);
      self.victim->reset();
    }
  }

  static std::shared_ptr<Watched> in(boost::asio::io_context& io) {
    auto w = std::make_shared<Watched>();
    w->reg.ready = &Watched::ready;
    w->reg.owner = w;
    bool added = false;
    inLoop(io, [&] { added = Poller::of(io).add(w->fd, w->reg); });
    if (!added) throw std::runtime_error("epoll_ctl");
    return w;
  }
  void out(boost::asio::io_context& io) {
    inLoop(io, [&] { Poller::of(io).remove(fd, reg); });
  }
  void poke() const { ASSERT_EQ(::write(peer, "x", 1), 1); }
};

TEST(Poller, EachArrivalIsOneEdgeAndAQuietSocketGetsNone) {
  boost::asio::io_context io(1);
  Poller& poller = Poller::of(io);
  EXPECT_EQ(&Poller::of(io), &poller);
  auto a = Watched::in(io);
  auto b = Watched::in(io);
  // Adding reports what the socket has: room to write, nothing to read.
  EXPECT_EQ(a->inputEdges, 0);

  a->poke();
  turn(io);
  EXPECT_EQ(a->inputEdges, 1);
  EXPECT_EQ(b->inputEdges, 0);
  // Nothing new: no edge, however often the loop turns.
  for (int i = 0; i < 3; ++i) {
    turn(io);
  }
  EXPECT_EQ(a->inputEdges, 1);
  a->poke();
  b->poke();
  turn(io);
  EXPECT_EQ(a->inputEdges, 2);
  EXPECT_EQ(b->inputEdges, 1);
  a->out(io);
  b->out(io);
}

TEST(Poller, MoreReadySocketsThanOneBatchTakesAreAllServed) {
  boost::asio::io_context io(1);
  std::vector<std::shared_ptr<Watched>> all;
  for (int i = 0; i < 300; ++i) all.push_back(Watched::in(io));
  for (auto& w : all) w->poke();
  turn(io);
  for (auto& w : all) EXPECT_EQ(w->inputEdges, 1);
  for (auto& w : all) w->out(io);
}

TEST(Poller, ARegistrationTakenOutDuringTheBatchGetsNoMoreOfItsEdges) {
  boost::asio::io_context io(1);
  Poller& poller = Poller::of(io);
  auto a = Watched::in(io);
  auto b = Watched::in(io);
  // Whichever edge comes first takes the other out and frees it, while the
  // other's edge is in the same batch: handling it would touch freed memory.
  a->victim = &b;
  b->victim = &a;
  a->poke();
  b->poke();
  turn(io);
  ASSERT_NE(a == nullptr, b == nullptr);
  auto& survivor = a ? a : b;
  EXPECT_EQ(survivor->inputEdges, 1);
  EXPECT_EQ(poller.size(), 1u);
  survivor->victim = nullptr;
  survivor->out(io);
}

TEST(Poller, ALoopWithNoSocketLeftReturnsAndOneGoingAwayReleasesItsOwners) {
  std::weak_ptr<Watched> left;
  {
    boost::asio::io_context io(1);
    Poller& poller = Poller::of(io);
    auto w = Watched::in(io);
    // Without a work guard the loop returns once nothing waits: the poller's
    // own wait goes with its last socket.
    boost::asio::post(io, [&] { poller.remove(w->fd, w->reg); });
    io.restart();
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(io.stopped());
    EXPECT_EQ(poller.size(), 0u);
    // A socket still in the poller when the loop goes does not keep its
    // owner alive for ever.
    io.restart();
    left = Watched::in(io);
  }
  EXPECT_TRUE(left.expired());
}

}  // namespace
}  // namespace quorlane::handler
