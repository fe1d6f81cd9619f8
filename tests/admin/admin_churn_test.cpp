// The operator's figures and connection list read while clients come, go,
// open rooms and chat: every answer must be whole, and the figures must come
// back to rest once everybody has left.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "admin_fixture.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;
using namespace std::chrono_literals;

TEST(AdminChurn, FiguresAndConnectionsStayWholeWhileClientsChurn) {
  AdminServer admin;
  std::string cookie = admin.loginCookie();
  auto& server = admin.server;

  constexpr int kChurners = 3;
  constexpr int kRounds = 40;
  std::atomic<bool> stop{false};
  std::vector<std::thread> churners;
  for (int t = 0; t < kChurners; ++t) {
    churners.emplace_back([&, t] {
      for (int round = 0; !stop && round < kRounds; ++round) {
        WsClient c(server.host(), server.port());
        if (round % 2 == 0) {
          c.send("create_room", {{"nickname", "c" + std::to_string(t)}, {"max_players", 3}});
          c.readUntil("room_state");
        } else {
          c.send("join_room", {{"room_id", "TEST" + std::to_string(3 + t)}, {"nickname", "j"}});
          c.readJson();
        }
        c.send("send_chat", {{"text", "hi"}});
        c.send("heartbeat");
        c.readUntil("heartbeat_ack");
      }
    });
  }

  int reads = 0;
  for (; reads < 60; ++reads) {
    Json stats = util::decode(admin.call("GET", "/api/admin/stats", cookie).body);
    ASSERT_TRUE(stats.is_object());
    ASSERT_TRUE(stats["online_clients"].is_number_integer());
    EXPECT_GE(stats["online_clients"].get<int>(), 0);
    // A connection just closed may still be on its way out of the table.
    EXPECT_LE(stats["online_clients"].get<int>(), kChurners * kRounds);
    EXPECT_GE(stats["active_rooms"].get<int>(), 4);
    Json online = util::decode(admin.call("GET", "/api/admin/online", cookie).body);
    ASSERT_TRUE(online.is_null() || online.is_array()) << online.dump();
    if (online.is_array()) {
      EXPECT_LE(online.size(), static_cast<std::size_t>(kChurners * kRounds));
      for (const auto& row : online) EXPECT_EQ(row["id"].get<std::string>().size(), 12u);
    }
  }
  stop = true;
  for (auto& t : churners) t.join();

  // Everybody has gone: nobody online and only the four permanent rooms.
  Json stats;
  for (int i = 0; i < 200; ++i) {
    stats = util::decode(admin.call("GET", "/api/admin/stats", cookie).body);
    if (stats["online_clients"] == 0 && stats["active_rooms"] == 4) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(stats["online_clients"], 0);
  EXPECT_EQ(stats["active_rooms"], 4);
  EXPECT_EQ(admin.call("GET", "/api/admin/online", cookie).body, "null\n");
}

}  // namespace
}  // namespace quorlane::testing
