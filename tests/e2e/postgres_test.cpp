// The executable with its accounts on a PostgreSQL server instead of in
// game.db: started with QUORLANE_DATABASE_URL, it registers and logs in
// players over the WebSocket as it does on SQLite.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/server_process.hpp"
#include "support/throwaway_postgres.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

TEST(ExecutableOnPostgres, RegistersAndLogsInWithTheAccountsOnTheServer) {
  std::string whyNot;
  auto* postgres = ThrowawayPostgres::shared(whyNot);
  if (postgres == nullptr) GTEST_SKIP() << "PostgreSQL unavailable: " << whyNot;
  std::string url = postgres->freshDatabase();
  ASSERT_FALSE(url.empty());

  TempDir data;
  unsigned short port = freePort();
  ServerProcess server("127.0.0.1:" + std::to_string(port), data.path(), {{"QUORLANE_DATABASE_URL", url}});
  ASSERT_TRUE(server.waitForLog("Test rooms: TEST3, TEST4, TEST5, TEST6", std::chrono::seconds(20)))
      << server.log();
  std::string masked = url;
  masked.replace(masked.find(ThrowawayPostgres::kPassword),
                 std::string_view(ThrowawayPostgres::kPassword).size(), "***");
  EXPECT_NE(server.log().find("Database: PostgreSQL at " + masked + "\n"), std::string::npos) << server.log();
  EXPECT_EQ(server.log().find(ThrowawayPostgres::kPassword), std::string::npos);

  auto ws = connectWhenReady(port);
  ASSERT_NE(ws, nullptr);
  ws->send("register", {{"username", "sven"}, {"password", "secret1"}, {"nickname", "Sven"}});
  util::Json reg = ws->readUntil("register_result");
  EXPECT_EQ(reg["payload"]["success"], true) << reg.dump();
  ws->send("login", {{"username", "sven"}, {"password", "secret1"}});
  util::Json login = ws->readUntil("login_result");
  ASSERT_EQ(login["payload"]["success"], true) << login.dump();
  EXPECT_EQ(util::str(login["payload"], "token").size(), 64u) << login.dump();

  auto raw = db::pg::Connection::open(url);
  ASSERT_TRUE(raw.ok()) << raw.error().message;
  auto rows = (*raw)->run("SELECT nickname, last_login IS NOT NULL FROM users WHERE username = 'sven'", {},
                          db::pg::Retry::Never);
  ASSERT_EQ(rows.rows(), 1) << rows.error();
  EXPECT_EQ(rows.text(0, 0), "Sven");
  EXPECT_EQ(rows.text(0, 1), "t");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "game.db"));
}

}  // namespace
}  // namespace quorlane::testing
