// One chat line to a room of six: pushed into each member's queue on the
// room's loop, each member's writer woken and draining its queue. The
// members' writers run on the room's own loop (every member sits there) or
// on the other loop (what a room spread over the loops paid for each of its
// members on the far side). Wall time per line, from the first push to the
// last writer done.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "util/send_queue.hpp"

namespace {

namespace asio = boost::asio;
using quorlane::util::OutMessage;
using quorlane::util::SendQueue;

constexpr int kMembers = 6;

class Loop {
 public:
  Loop() : thread_([this] { io.run(); }) {}
  ~Loop() {
    guard_.reset();
    thread_.join();
  }
  asio::io_context io{1};

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io);
  std::thread thread_;
};

// A member: its queue, and a writer on `loop` that drains it when woken.
struct Member {
  asio::io_context* loop = nullptr;
  std::shared_ptr<SendQueue> queue = std::make_shared<SendQueue>();
  std::atomic<int>* done = nullptr;
  std::vector<OutMessage> batch;

  static void wake(const std::shared_ptr<void>& target) {
    auto m = std::static_pointer_cast<Member>(target);
    asio::post(*m->loop, [m] {
      while (m->queue->drain(m->batch)) {
        for (const auto& msg : m->batch) m->queue->written(msg);
        m->batch.clear();
      }
      m->done->fetch_add(1, std::memory_order_release);
    });
  }
};

// The benchmark's thread is the room's loop: it pushes the line, then runs
// its own loop until every writer there is done, or waits for the other
// loop's thread to be done with them.
void broadcast(benchmark::State& state, bool membersOnTheRoomsLoop) {
  asio::io_context room{1};
  Loop other;
  std::atomic<int> done{0};
  std::vector<std::shared_ptr<Member>> members;
  for (int i = 0; i < kMembers; ++i) {
    auto m = std::make_shared<Member>();
    m->loop = membersOnTheRoomsLoop ? &room : &other.io;
    m->done = &done;
    m->queue->setWaker(m, &Member::wake);
    m->queue->drain(m->batch);  // idle: the next push wakes the writer
    members.push_back(std::move(m));
  }
  auto line = std::make_shared<const std::string>(
      R"({"payload":{"nickname":"A","sender_id":"x","text":"hi"},"type":"chat"})");
  for (auto _ : state) {
    done.store(0, std::memory_order_relaxed);
    for (auto& m : members) m->queue->push(line);
    while (done.load(std::memory_order_acquire) < kMembers) {
      if (membersOnTheRoomsLoop) {
        room.poll();
        room.restart();
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}

BENCHMARK_CAPTURE(broadcast, membersOnTheRoomsLoop, true)->UseRealTime();
BENCHMARK_CAPTURE(broadcast, membersOnTheOtherLoop, false)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
