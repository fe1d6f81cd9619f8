// A store call leaves the calling coroutine's threads and comes back to the
// coroutine's own strand with the result.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "db/sqlite_store.hpp"
#include "handler/store_call.hpp"

namespace quorlane::handler {
namespace {

namespace asio = boost::asio;

TEST(OnStore, RunsTheCallOnAWorkerAndResumesOnTheCallersStrand) {
  asio::io_context io;
  // The store is never opened: the call below does not touch it.
  Hub hub(io, HubConfig{.rooms = room::newManager(), .store = std::make_shared<db::SqliteStore>()});
  auto work = asio::make_work_guard(io);
  std::thread ioThreads[] = {std::thread([&] { io.run(); }), std::thread([&] { io.run(); })};
  const std::set<std::thread::id> ioIDs = {ioThreads[0].get_id(), ioThreads[1].get_id()};

  struct Seen {
    std::thread::id callThread;
    bool resumedOnStrand = false;
    db::StoreResult<int> result = db::StoreError{db::StoreError::Code::DatabaseFailure, "not run"};
  };
  auto strand = asio::make_strand(io);
  std::promise<Seen> done;
  asio::co_spawn(
      strand,
      [&]() -> Task<void> {
        Seen seen;
        seen.callThread = co_await onStore(hub, [](db::Store&) { return std::this_thread::get_id(); });
        // A failure travels back the same way as a value.
        seen.result = co_await onStore(hub, [](db::Store& s) -> db::StoreResult<int> {
          if (auto user = s.getProfile("anyone"); !user) return user.error();
          return 1;
        });
        seen.resumedOnStrand = strand.running_in_this_thread();
        done.set_value(std::move(seen));
      },
      asio::detached);

  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Seen seen = future.get();
  EXPECT_EQ(ioIDs.count(seen.callThread), 0u);
  EXPECT_NE(seen.callThread, std::this_thread::get_id());
  EXPECT_TRUE(seen.resumedOnStrand);
  ASSERT_FALSE(seen.result.ok());
  EXPECT_EQ(seen.result.error().code, db::StoreError::Code::DatabaseFailure);

  work.reset();
  io.stop();
  for (auto& t : ioThreads) t.join();
}

}  // namespace
}  // namespace quorlane::handler
