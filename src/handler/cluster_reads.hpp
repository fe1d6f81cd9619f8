#pragma once
// The cluster's blocking Redis reads (the room directory, the seats held
// elsewhere, the other instances' online lists), on a worker of their own.
//
// They used to share the store workers with the accounts: a Redis that stops
// answering holds a read for its whole command time-out (and a reconnect),
// and every registration and login queued behind it waited with it. Here a
// read that has not answered within its bound gives the caller nothing, and
// the caller answers as an instance without Redis would (its own rooms, no
// seat elsewhere). The worker is still held by that read until Redis's own
// time-out ends it, so reads queued behind it whose caller has already
// given up are skipped, not run late: once Redis answers again the queue is
// empty at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/executor.hpp"
#include "handler/hub.hpp"

namespace quorlane::handler {

// How long a list or a lookup that has a fallback waits for Redis.
inline constexpr std::chrono::milliseconds kClusterReadBound{1'000};

class ClusterReads {
 public:
  ClusterReads() = default;
  // Reads not started yet are skipped; one under way ends with Redis's
  // time-out.
  ~ClusterReads();
  ClusterReads(const ClusterReads&) = delete;
  ClusterReads& operator=(const ClusterReads&) = delete;

  // From a handler: resumes on the handler's executor with `call`'s value,
  // or with nothing once `bound` has passed without it (logged as `what`).
  // `call` runs on the reader's worker, must own what it uses and must not
  // throw. Name the lambda before awaiting (see onWorker in store_call.hpp).
  template <class F>
  Task<std::optional<std::invoke_result_t<F&>>> read(std::string what, std::chrono::milliseconds bound,
                                                     F call);

  // The same for a thread that may block (a store worker, never an event
  // loop): waits here.
  template <class F>
  std::optional<std::invoke_result_t<F&>> readHere(std::string what, std::chrono::milliseconds bound, F call);

 private:
  // A read answered too late or not at all: logged at the first of a run of
  // them, and the run counted when reads answer in time again.
  void noteLate(const std::string& what, std::chrono::milliseconds bound);
  void noteAnswered();
  bool closing() const { return closing_.load(std::memory_order_acquire); }

  std::atomic<bool> closing_{false};
  std::mutex noteMu_;
  std::size_t lateRun_ = 0;  // guarded by noteMu_
  // Last: its thread uses everything above, so it stops first.
  db::Executor worker_{1};
};

template <class F>
Task<std::optional<std::invoke_result_t<F&>>> ClusterReads::read(std::string what,
                                                                 std::chrono::milliseconds bound, F call) {
  using R = std::optional<std::invoke_result_t<F&>>;
  auto initiate = [this, bound, what = std::move(what)](auto handler, F call) {
    using Handler = decltype(handler);
    using Executor = boost::asio::associated_executor_t<Handler>;
    Executor ex = boost::asio::get_associated_executor(handler);
    // The worker's answer and the time-out race; the first to claim the
    // read resumes the caller, exactly once.
    struct Pending {
      Pending(Handler h, F c, const Executor& e)
          : handler(std::move(h)), call(std::move(c)), work(boost::asio::make_work_guard(e)), timer(e) {}
      Handler handler;
      F call;
      boost::asio::executor_work_guard<Executor> work;
      boost::asio::steady_timer timer;
      std::atomic<bool> claimed{false};
    };
    auto pending = std::make_shared<Pending>(std::move(handler), std::move(call), ex);
    pending->timer.expires_after(bound);
    pending->timer.async_wait([this, pending, what, bound](boost::system::error_code ec) {
      if (ec || pending->claimed.exchange(true)) return;
      noteLate(what, bound);
      std::move(pending->handler)(R{});
    });
    worker_.post([this, pending] {
      if (pending->claimed.load() || closing()) return;
      auto value = std::make_shared<R>(pending->call());
      if (pending->claimed.exchange(true)) return;
      noteAnswered();
      // The timer belongs to the caller's executor, as the handler does.
      boost::asio::post(pending->work.get_executor(), [pending, value] {
        pending->timer.cancel();
        std::move(pending->handler)(std::move(*value));
      });
    });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      std::move(initiate), boost::asio::use_awaitable, std::move(call));
}

template <class F>
std::optional<std::invoke_result_t<F&>> ClusterReads::readHere(std::string what,
                                                               std::chrono::milliseconds bound, F call) {
  using R = std::optional<std::invoke_result_t<F&>>;
  struct Pending {
    explicit Pending(F c) : call(std::move(c)) {}
    F call;
    std::mutex mu;
    std::condition_variable done;
    R value;
    bool gaveUp = false;
  };
  auto pending = std::make_shared<Pending>(std::move(call));
  worker_.post([this, pending] {
    {
      std::lock_guard lock(pending->mu);
      if (pending->gaveUp || closing()) return;
    }
    auto value = pending->call();
    std::lock_guard lock(pending->mu);
    if (pending->gaveUp) return;
    pending->value = std::move(value);
    pending->done.notify_all();
  });
  std::unique_lock lock(pending->mu);
  if (!pending->done.wait_for(lock, bound, [&] { return pending->value.has_value(); })) {
    pending->gaveUp = true;
    lock.unlock();
    noteLate(what, bound);
    return std::nullopt;
  }
  lock.unlock();
  noteAnswered();
  return std::move(pending->value);
}

}  // namespace quorlane::handler
