#pragma once
// One epoll instance of our own per event loop, for the WebSocket
// connections. Asio's reactor re-arms a socket for every wait; here each
// socket is added once, edge-triggered for input and output, and stays as
// it is until it goes: a read or write that stops short waits for the next
// edge, which costs no system call to ask for. The epoll descriptor itself
// is one descriptor in the loop's own reactor, waited for and handled like
// any other, so timers, posts, HTTP and coroutines stay with Asio.
//
// A loop is run by one thread, and everything here runs on it.

#include <sys/epoll.h>

#include <array>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace quorlane::handler {

class Poller;

// What a descriptor's edges wake: `ready` with the events of the edge, and
// the owner it keeps alive while the descriptor is in the poller. Meant to
// sit inside the owner, which is then never freed while registered. The
// descriptor stays the owner's, which holds it anyway, and comes with each
// call.
struct PollerRegistration {
  using Ready = void (*)(std::shared_ptr<void> owner, std::uint32_t events);

  Ready ready = nullptr;
  std::shared_ptr<void> owner;
  // Null while not in any poller.
  Poller* poller = nullptr;
  PollerRegistration* prev = nullptr;
  PollerRegistration* next = nullptr;
};

class Poller final : public boost::asio::io_context::service {
 public:
  static boost::asio::io_context::id id;

  explicit Poller(boost::asio::io_context& loop);
  ~Poller() override;

  // The loop's poller, made at the first call (from any thread).
  static Poller& of(boost::asio::io_context& loop);

  boost::asio::io_context& loop() { return loop_; }

  // Adds `fd` for input and output edges; the first comes at once for
  // what the socket already has (data to read, room to write). False (with
  // errno) when epoll refuses it.
  bool add(int fd, PollerRegistration& reg);
  // Takes the descriptor `fd` out and hands back the owner the registration
  // kept; events of the batch being handled that are still to come for it
  // are dropped. Nothing for a registration that is in no poller.
  std::shared_ptr<void> remove(int fd, PollerRegistration& reg);

  std::size_t size() const { return size_; }

 private:
  void shutdown() override;
  void arm();
  void turn();

  // Edges taken in one go: past them the loop's other work gets its turn
  // before the next batch.
  static constexpr int kBatch = 128;

  boost::asio::io_context& loop_;
  boost::asio::posix::basic_stream_descriptor<boost::asio::io_context::executor_type> epoll_;
  std::array<epoll_event, kBatch> events_{};
  int batchSize_ = 0;
  int batchNext_ = 0;
  bool waiting_ = false;
  bool turnPosted_ = false;
  PollerRegistration* head_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quorlane::handler
