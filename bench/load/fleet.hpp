#pragma once
// The connections of one worker process, each bound to one io context of
// the pool, with the steps every scenario takes: open them a window at a
// time, run something on each on its own thread, count those in some state.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/results.hpp"
#include "io_pool.hpp"

namespace quorlane::load {

// Touched by every io thread of the process.
struct FleetCounters {
  std::atomic<std::size_t> settled{0};  // opened, or failed to open
  std::atomic<std::size_t> ended{0};    // connection over
  std::atomic<bool> measuring{false};
};

// What every session counts when its connection ends: one that never opened
// has settled and failed to connect; one that ends without having been asked
// to close is a lost connection.
inline void countClosed(bool opened, bool closing, Results& results, FleetCounters& counters) {
  if (!opened) {
    results.error(err::kConnectFailed);
    counters.settled.fetch_add(1);
  } else if (!closing) {
    results.error(err::kConnectionLost);
  }
}

template <class Session>
class Fleet {
 public:
  explicit Fleet(IoPool& pool) : pool_(pool), sessions_(pool.size()), results_(pool.size()) {}

  // Results of the sessions of context `ctx` (written on its thread only).
  Results& results(std::size_t ctx) { return results_[ctx]; }
  FleetCounters& counters() { return counters_; }
  void add(std::size_t ctx, std::unique_ptr<Session> s) { sessions_[ctx].push_back(std::move(s)); }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& v : sessions_) n += v.size();
    return n;
  }

  // Opens every session, keeping at most `window` handshakes under way: a
  // burst of connects beyond the listen backlog only buys SYN retries.
  void openAll(std::size_t window, std::chrono::seconds patience) {
    std::size_t started = 0;
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (std::size_t i = 0, total = size(); started < total; ++i) {
      waitFor([&] { return started - counters_.settled.load() < window; }, deadline);
      auto ctx = i % sessions_.size();
      auto idx = i / sessions_.size();
      if (idx >= sessions_[ctx].size()) continue;
      ++started;
      boost::asio::post(pool_.at(ctx), [s = sessions_[ctx][idx].get()] { s->open(); });
    }
    waitFor([&] { return counters_.settled.load() >= started; }, deadline);
  }

  void forEach(const std::function<void(Session&)>& fn) {
    pool_.onEach([&](std::size_t ctx) {
      for (auto& s : sessions_[ctx]) fn(*s);
    });
  }

  std::size_t countIf(const std::function<bool(const Session&)>& pred) {
    std::atomic<std::size_t> n{0};
    pool_.onEach([&](std::size_t ctx) {
      std::size_t k = 0;
      for (auto& s : sessions_[ctx]) k += pred(*s) ? 1 : 0;
      n.fetch_add(k);
    });
    return n.load();
  }

  // Polls until every session satisfies `pred`, or the deadline passes.
  bool waitAll(const std::function<bool(const Session&)>& pred,
               std::chrono::steady_clock::time_point deadline) {
    auto total = size();
    for (;;) {
      if (countIf(pred) == total) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Stops the pool (after the sessions have closed) and adds up the results.
  Results finish() {
    pool_.stop();
    Results all;
    for (auto& r : results_) all.merge(r);
    for (auto& v : sessions_) v.clear();
    return all;
  }

 private:
  IoPool& pool_;
  std::vector<std::vector<std::unique_ptr<Session>>> sessions_;
  std::vector<Results> results_;
  FleetCounters counters_;
};

}  // namespace quorlane::load
