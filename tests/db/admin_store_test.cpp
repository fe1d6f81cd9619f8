// What the administrators keep in the store: bans, the searched and paged
// user list, and the record of their actions; alike in both engines.

#include <string>
#include <vector>

#include "temp_store.hpp"

namespace quorlane::db::testing {
namespace {

using Code = StoreError::Code;

class AdminStoreTest : public StoreTest {
 protected:
  std::vector<std::string> usernames(const UserQuery& q, std::int64_t* total = nullptr) {
    auto page = store_->findUsers(q);
    EXPECT_TRUE(page.ok()) << page.error();
    std::vector<std::string> names;
    if (!page.ok()) return names;
    for (const auto& row : page->rows) names.push_back(row.user.username);
    if (total != nullptr) *total = page->total;
    return names;
  }
};

TEST_P(AdminStoreTest, ABanRefusesPasswordAndTokenLoginsUntilLifted) {
  User carol = registered("carol", "secret1");
  registered("dave", "secret2");
  const std::string token = loggedIn("carol", "secret1").token;

  auto banned = store_->setBanned(carol.id, true);
  ASSERT_TRUE(banned.ok()) << banned.error();
  EXPECT_EQ(*banned, std::optional<std::string>("carol"));
  EXPECT_EQ(errorOf(store_->login("carol", "secret1"))->code, Code::Banned);
  // A wrong password says nothing of the ban.
  EXPECT_EQ(errorOf(store_->login("carol", "wrong"))->code, Code::WrongPassword);
  EXPECT_EQ(errorOf(store_->validateToken(token))->code, Code::Banned);
  // Nobody else is touched.
  EXPECT_TRUE(store_->login("dave", "secret2").ok());
  auto rows = store_->listUsers();
  ASSERT_TRUE(rows.ok());
  for (const auto& row : *rows) EXPECT_EQ(row.banned, row.user.username == "carol") << row.user.username;

  ASSERT_TRUE(store_->setBanned(carol.id, false).ok());
  EXPECT_TRUE(store_->login("carol", "secret1").ok());
  // The session was kept through the ban.
  EXPECT_TRUE(store_->validateToken(token).ok());

  auto unknown = store_->setBanned(carol.id + 100, true);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->has_value());
}

TEST_P(AdminStoreTest, UserListSearchesUsernamesAndNicknamesAndPages) {
  registered("alice", "pw1234", "Wonder");
  registered("bob", "pw1234", "Builder");
  registered("carol_x", "pw1234", "100%");
  registered("dave", "pw1234", "Alias");
  registered("erin", "pw1234", "erin");
  loggedIn("bob", "pw1234");
  loggedIn("dave", "pw1234");

  struct Case {
    std::string search;
    std::int64_t page, size;
    UserSort sort;
    std::vector<std::string> names;
    std::int64_t total;
  };
  const std::vector<Case> cases = {
      {"", 1, 50, UserSort::NewestFirst, {"erin", "dave", "carol_x", "bob", "alice"}, 5},
      {"", 1, 2, UserSort::NewestFirst, {"erin", "dave"}, 5},
      {"", 3, 2, UserSort::NewestFirst, {"alice"}, 5},
      {"", 4, 2, UserSort::NewestFirst, {}, 5},
      {"", 1, 2, UserSort::OldestFirst, {"alice", "bob"}, 5},
      {"", 1, 50, UserSort::Username, {"alice", "bob", "carol_x", "dave", "erin"}, 5},
      // Logged in, then the never-logged-in newest first.
      {"", 1, 50, UserSort::LastLogin, {"dave", "bob", "erin", "carol_x", "alice"}, 5},
      // Username or nickname, anywhere, Latin letters in either case.
      {"ALI", 1, 50, UserSort::NewestFirst, {"dave", "alice"}, 2},
      {"build", 1, 50, UserSort::NewestFirst, {"bob"}, 1},
      // The pattern characters stand for themselves.
      {"%", 1, 50, UserSort::NewestFirst, {"carol_x"}, 1},
      {"_", 1, 50, UserSort::NewestFirst, {"carol_x"}, 1},
      {"l_x", 1, 50, UserSort::NewestFirst, {"carol_x"}, 1},
      {"' OR 1=1 --", 1, 50, UserSort::NewestFirst, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("search \"" + c.search + "\" page " + std::to_string(c.page) + " size " +
                 std::to_string(c.size));
    std::int64_t total = -1;
    EXPECT_EQ(usernames({c.search, c.page, c.size, c.sort}, &total), c.names);
    EXPECT_EQ(total, c.total);
  }
}

TEST_P(AdminStoreTest, AuditIsKeptNewestFirstAndPaged) {
  for (const char* action : {"login", "ban", "notice"}) {
    EXPECT_FALSE(store_->recordAudit({0, "", "127.0.0.1", action, "user 1 (carol)", "why"}).has_value());
  }
  auto first = store_->listAudit(1, 2);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->total, 3);
  ASSERT_EQ(first->entries.size(), 2u);
  EXPECT_EQ(first->entries[0].action, "notice");
  EXPECT_EQ(first->entries[1].action, "ban");
  EXPECT_GT(first->entries[0].id, first->entries[1].id);
  const AuditEntry& e = first->entries[0];
  EXPECT_EQ(e.address, "127.0.0.1");
  EXPECT_EQ(e.target, "user 1 (carol)");
  EXPECT_EQ(e.detail, "why");
  EXPECT_TRUE(hasShape(e.at, "9999-99-99 99:99:99")) << e.at;
  auto second = store_->listAudit(2, 2);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->entries.size(), 1u);
  EXPECT_EQ(second->entries[0].action, "login");
}

TEST_P(AdminStoreTest, BrokenDatabaseFailsEveryAdminCall) {
  auto [broken, error] = database_->openUnreachable();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(errorOf(broken->findUsers({}))->code, Code::DatabaseFailure);
  EXPECT_EQ(errorOf(broken->setBanned(1, true))->code, Code::DatabaseFailure);
  EXPECT_EQ(broken->recordAudit({})->code, Code::DatabaseFailure);
  EXPECT_EQ(errorOf(broken->listAudit(1, 10))->code, Code::DatabaseFailure);
}

INSTANTIATE_TEST_SUITE_P(Engines, AdminStoreTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         engineName);

}  // namespace
}  // namespace quorlane::db::testing
