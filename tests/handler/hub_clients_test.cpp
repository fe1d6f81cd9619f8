// The hub's table of clients, found by their ID.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "db/sqlite_store.hpp"
#include "handler/hub.hpp"

namespace quorlane::handler {
namespace {

TEST(HubClients, FoundByIDUntilDroppedAndANewerOneUnderTheSameIDTakesThePlace) {
  boost::asio::io_context io;
  Hub hub(io, HubConfig{.rooms = room::newManager(), .store = std::make_shared<db::SqliteStore>()});
  auto a = std::make_shared<Client>("aaaaaaaaaaaa");
  auto b = std::make_shared<Client>("bbbbbbbbbbbb");
  hub.addClient(a);
  hub.addClient(b);
  EXPECT_EQ(hub.findClient("aaaaaaaaaaaa"), a);
  EXPECT_EQ(hub.findClient("bbbbbbbbbbbb"), b);
  EXPECT_EQ(hub.findClient("aaaaaaaaaaa"), nullptr) << "a prefix of an ID is no ID";
  EXPECT_EQ(hub.findClient(""), nullptr);
  EXPECT_EQ(hub.onlineCount(), 2u);
  auto all = hub.clients();
  std::sort(all.begin(), all.end());
  auto expected = std::vector{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);

  // A stand-in made later under a's ID replaces it; dropping the one it
  // replaced then leaves it alone.
  auto again = std::make_shared<Client>("aaaaaaaaaaaa");
  hub.addClient(again);
  EXPECT_EQ(hub.onlineCount(), 2u);
  EXPECT_EQ(hub.findClient("aaaaaaaaaaaa"), again);
  hub.dropClient(a);
  EXPECT_EQ(hub.findClient("aaaaaaaaaaaa"), again);

  hub.dropClient(again);
  hub.dropClient(b);
  EXPECT_EQ(hub.findClient("aaaaaaaaaaaa"), nullptr);
  EXPECT_EQ(hub.findClient("bbbbbbbbbbbb"), nullptr);
  EXPECT_EQ(hub.onlineCount(), 0u);
}

}  // namespace
}  // namespace quorlane::handler
