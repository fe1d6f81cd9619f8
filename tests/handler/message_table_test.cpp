// One registration per message type: the handler, where a cluster answers
// it, and its slot in the message counters, refused when any of them
// cannot hold.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "db/sqlite_store.hpp"
#include "handler/hub.hpp"
#include "handler/message_table.hpp"
#include "metrics/message_types.hpp"

namespace quorlane::handler {
namespace {

void ignore(Hub&, std::shared_ptr<Client>, const Json&) {}
Task<void> ignoreWaiting(Hub&, std::shared_ptr<Client>, const Json&) { co_return; }

TEST(MessageTable, ARegistrationCarriesItsRouteAndCounterSlot) {
  MessageTable table;
  table.add("send_chat", ClusterRoute::SeatedRoom, ignore);
  table.addWaiting("login", ClusterRoute::Home, ignoreWaiting);
  table.close();

  const auto* chat = table.find("send_chat");
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->route, ClusterRoute::SeatedRoom);
  EXPECT_EQ(metrics::messageTypeLabel(chat->metricsType), "send_chat");
  EXPECT_TRUE(chat->now && !chat->waiting);
  const auto* login = table.find("login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->route, ClusterRoute::Home);
  EXPECT_EQ(metrics::messageTypeLabel(login->metricsType), "login");
  EXPECT_TRUE(login->waiting && !login->now);
  EXPECT_TRUE(chat->readsPayload);
  EXPECT_TRUE(login->readsPayload);
  EXPECT_EQ(table.find("join_room"), nullptr);
  ASSERT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.entries()[0]->type, "login");
  EXPECT_TRUE(table.refused().empty());
}

// A handler that takes no payload is marked so (its messages are then never
// parsed past their type) and is still reached through the common call.
TEST(MessageTable, ABareHandlerIsMarkedAsReadingNoPayload) {
  MessageTable table;
  int calls = 0;
  table.add("heartbeat", ClusterRoute::Home, [&calls](Hub&, std::shared_ptr<Client>) { ++calls; });
  table.close();
  const auto* heartbeat = table.find("heartbeat");
  ASSERT_NE(heartbeat, nullptr);
  EXPECT_FALSE(heartbeat->readsPayload);
  EXPECT_EQ(metrics::messageTypeLabel(heartbeat->metricsType), "heartbeat");
  ASSERT_TRUE(heartbeat->now && !heartbeat->waiting);
  boost::asio::io_context io;
  Hub hub(io, HubConfig{.rooms = room::newManager(), .store = std::make_shared<db::SqliteStore>()});
  heartbeat->now(hub, nullptr, Json{{"ignored", true}});
  EXPECT_EQ(calls, 1);
}

TEST(MessageTableDeathTest, ARegistrationTheTableCannotStandBehindIsStoppedAndLeavesItAsItWas) {
  struct Case {
    const char* what;
    // Runs on a table that holds "send_chat" and nothing else.
    std::function<void(MessageTable&)> registration;
    const char* assertion;
  };
  // Other tests of this program leave threads behind: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case cases[] = {
      {"a type the counters do not know",
       [](MessageTable& t) { t.add("no_such_type", ClusterRoute::SeatedRoom, ignore); },
       "the message counters do not know"},
      {"a type that has a handler",
       [](MessageTable& t) { t.addWaiting("send_chat", ClusterRoute::Home, ignoreWaiting); },
       "registered twice"},
      {"a waiting handler for a named room",
       [](MessageTable& t) { t.addWaiting("join_room", ClusterRoute::NamedRoom, ignoreWaiting); },
       "a waiting handler on a route run in place"},
      {"a waiting handler for a new room",
       [](MessageTable& t) { t.addWaiting("create_room", ClusterRoute::NewRoom, ignoreWaiting); },
       "a waiting handler on a route run in place"},
      {"a known type after the table closed",
       [](MessageTable& t) {
         t.close();
         t.add("leave_room", ClusterRoute::SeatedRoom, ignore);
       },
       "registered after the hub was made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageTable table;
    table.add("send_chat", ClusterRoute::SeatedRoom, ignore);
    EXPECT_DEBUG_DEATH(c.registration(table), c.assertion);
    // Where the build does not stop there, the registration was refused.
    ASSERT_EQ(table.entries().size(), 1u);
    EXPECT_EQ(table.entries()[0]->route, ClusterRoute::SeatedRoom);
    EXPECT_TRUE(table.entries()[0]->now);
#ifdef NDEBUG
    EXPECT_EQ(table.refused().size(), 1u);
#endif
  }
}

TEST(HubMessageTypes, EveryTypeTheHubTakesIsCountedUnderItsOwnNameAndRoutedSoundly) {
  boost::asio::io_context io;
  Hub hub(io, HubConfig{.rooms = room::newManager(), .store = std::make_shared<db::SqliteStore>()});
  const MessageTable& table = hub.messageTable();

  EXPECT_TRUE(table.refused().empty()) << "refused: " << ::testing::PrintToString(table.refused());
  ASSERT_FALSE(table.entries().empty());
  for (const auto* entry : table.entries()) {
    SCOPED_TRACE(entry->type);
    EXPECT_LT(entry->metricsType, metrics::messageTypes().size());
    EXPECT_EQ(metrics::messageTypeLabel(entry->metricsType), entry->type);
    EXPECT_NE(static_cast<bool>(entry->now), static_cast<bool>(entry->waiting));
    if (entry->waiting) {
      EXPECT_NE(entry->route, ClusterRoute::NewRoom);
      EXPECT_NE(entry->route, ClusterRoute::NamedRoom);
    }
  }
}

}  // namespace
}  // namespace quorlane::handler
