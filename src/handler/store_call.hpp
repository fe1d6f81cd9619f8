#pragma once
// Running an account-store call from a handler. Store calls block on disk, so
// they run on the hub's store workers; the calling coroutine is suspended
// meanwhile and resumes on its own executor (the client's loop) with the
// result. The client's connection waits for such a handler to finish, so the
// next message of that client is read only after the store has answered:
// messages are still handled in the order they arrived.

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/store.hpp"
#include "handler/hub.hpp"

namespace quorlane::handler {

// `call` runs on a store worker and returns the value to resume with. It
// must own what it uses (capture by value) and must not throw. The
// cluster's Redis reads have a worker of their own (cluster_reads.hpp).
//
// Name the lambda before awaiting (`auto call = [..]{..}; co_await
// onWorker(hub, std::move(call));`): g++ 12 destroys an aggregate temporary
// (a capturing lambda is one) twice when it is created inside a co_await
// expression.
template <class F>
Task<std::invoke_result_t<F&>> onWorker(Hub& hub, F call) {
  using R = std::invoke_result_t<F&>;
  auto initiate = [&hub](auto handler, F call) {
    using Handler = decltype(handler);
    auto ex = boost::asio::get_associated_executor(handler);
    // The executor must not run out of work while the call is away: the
    // guard holds it until the result has been handed back.
    struct Pending {
      Handler handler;
      F call;
      boost::asio::executor_work_guard<decltype(ex)> work;
    };
    // The workers take copyable tasks; the completion handler is move-only.
    auto pending = std::make_shared<Pending>(
        Pending{std::move(handler), std::move(call), boost::asio::make_work_guard(ex)});
    hub.storeWorkers.post([pending] {
      auto result = std::make_shared<R>(pending->call());
      boost::asio::post(pending->work.get_executor(),
                        [pending, result] { std::move(pending->handler)(std::move(*result)); });
    });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      std::move(initiate), boost::asio::use_awaitable, std::move(call));
}

// The same for a call that receives the account store. The hub's store must
// be set.
template <class F>
Task<std::invoke_result_t<F&, db::Store&>> onStore(Hub& hub, F call) {
  auto withStore = [call = std::move(call), store = hub.store]() mutable { return call(*store); };
  auto result = co_await onWorker(hub, std::move(withStore));
  co_return result;
}

}  // namespace quorlane::handler
