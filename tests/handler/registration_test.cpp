// The hub's handler table is read by every connection's loop without a
// lock, so it closes once the hub is made.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "db/sqlite_store.hpp"
#include "handler/hub.hpp"

namespace quorlane::handler {
namespace {

TEST(HandlerRegistrationDeathTest, ALaterRegistrationIsStoppedAndLeavesTheTableAsItWas) {
  // The hub's store workers are threads: the child must start afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  boost::asio::io_context io;
  Hub hub(io, HubConfig{.rooms = room::newManager(), .store = std::make_shared<db::SqliteStore>()});

  int lateCalls = 0;
  auto late = [&](Hub&, std::shared_ptr<Client>, const Json&) { ++lateCalls; };
  auto lateWaiting = [&](Hub&, std::shared_ptr<Client>, const Json&) -> Task<void> {
    ++lateCalls;
    co_return;
  };
  // A type the hub has, a new one, and a new waiting one.
  EXPECT_DEBUG_DEATH(hub.addHandler("heartbeat", ClusterRoute::Home, late),
                     "registered after the hub was made");
  EXPECT_DEBUG_DEATH(hub.addHandler("late_type", ClusterRoute::SeatedRoom, late),
                     "registered after the hub was made");
  EXPECT_DEBUG_DEATH(hub.addWaitingHandler("late_waiting", ClusterRoute::Home, lateWaiting),
                     "registered after the hub was made");

  // Where the build does not stop there, the registrations were refused:
  // the hub still answers with the handlers it was made with.
  auto client = std::make_shared<Client>("registrant01");
  EXPECT_FALSE(hub.handleMessage(client, R"({"type":"heartbeat"})"));
  EXPECT_FALSE(hub.handleMessage(client, R"({"type":"late_type"})"));
  EXPECT_FALSE(hub.handleMessage(client, R"({"type":"late_waiting"})"));
  EXPECT_EQ(lateCalls, 0);
  std::vector<util::OutMessage> out;
  client->send->drain(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(*out[0].data, R"({"type":"heartbeat_ack"})");
}

}  // namespace
}  // namespace quorlane::handler
