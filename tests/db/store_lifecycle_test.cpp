// Opening the database, the administrators' queries, and shared use.

#include <fstream>
#include <set>

#include "db/executor.hpp"
#include "db/stored_time.hpp"
#include "temp_store.hpp"

namespace quorlane::db::testing {
namespace {

using StoreLifecycleTest = TempStore;

TEST_F(StoreLifecycleTest, ListsNewestFirstWithTheDatabasesTimes) {
  auto empty = store.ListUsers();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(*store.CountUsers(), 0);

  User first = registered("ivy", "secret", "Ivy");
  User second = registered("jack", "secret");
  ASSERT_TRUE(store.UpdateProfile(first.ID, "Ivy", "bio", "av").ok());
  loggedIn("ivy", "secret");

  auto rows = store.ListUsers();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(*store.CountUsers(), 2);
  const UserListRow& newest = (*rows)[0];
  const UserListRow& oldest = (*rows)[1];
  EXPECT_EQ(newest.user.ID, second.ID);
  EXPECT_EQ(newest.user.Username, "jack");
  EXPECT_EQ(newest.lastLogin, std::nullopt);
  EXPECT_EQ(oldest.user.ID, first.ID);
  EXPECT_EQ(oldest.user.Bio, "bio");
  EXPECT_EQ(oldest.user.Avatar, "av");
  ASSERT_TRUE(oldest.lastLogin.has_value());

  ASSERT_TRUE(newest.createdAt.has_value());
  EXPECT_TRUE(hasShape(*newest.createdAt, "9999-99-99 99:99:99")) << *newest.createdAt;
  EXPECT_EQ(storedTimeToRfc3339(*newest.createdAt).back(), 'Z');
}

TEST_F(StoreLifecycleTest, DeletingAUserEndsItsSessionsOnly) {
  User gone = registered("kate", "secret");
  registered("liam", "secret");
  LoginResult goneSession = loggedIn("kate", "secret");
  LoginResult keptSession = loggedIn("liam", "secret");

  ASSERT_FALSE(store.DeleteUser(gone.ID).has_value());
  EXPECT_EQ(store.ValidateToken(goneSession.token).error().message, "无效的令牌");
  EXPECT_EQ(store.Login("kate", "secret").error().message, "用户不存在");
  EXPECT_TRUE(store.ValidateToken(keptSession.token).ok());
  EXPECT_EQ(*store.CountUsers(), 1);

  SQLite::Database db = raw();
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sessions").getInt64(), 1);

  EXPECT_FALSE(store.DeleteUser(gone.ID + 1000).has_value());
  EXPECT_EQ(*store.CountUsers(), 1);
  // The name is free again.
  EXPECT_NE(registered("kate", "newpass").ID, gone.ID);
}

TEST_F(StoreLifecycleTest, ReopeningTheFileKeepsAccountsAndSessions) {
  User user = registered("mona", "secret", "M");
  LoginResult session = loggedIn("mona", "secret");

  Store reopened;
  ASSERT_FALSE(reopened.Init(path).has_value());
  auto validated = reopened.ValidateToken(session.token);
  ASSERT_TRUE(validated.ok());
  EXPECT_EQ(validated->ID, user.ID);
  auto login = reopened.Login("mona", "secret");
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->user.Nickname, "M");
  EXPECT_EQ(reopened.Register("mona", "secret", "").error().message, "用户名已存在");

  std::string mode = SQLite::Database(path).execAndGet("PRAGMA journal_mode").getString();
  EXPECT_EQ(mode, "wal");
}

TEST_F(StoreLifecycleTest, AStoreThatCannotOpenAnswersWithItsFixedTexts) {
  auto blocker = dir / "blocker";
  std::ofstream(blocker) << "not a directory";
  Store broken;
  auto error = broken.Init((blocker / "game.db").string());
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->message.empty());

  EXPECT_EQ(broken.Register("noah", "secret", "").error().message, "用户名已存在");
  EXPECT_EQ(broken.Login("noah", "secret").error().message, "用户不存在");
  EXPECT_EQ(broken.ValidateToken("abc").error().message, "无效的令牌");
  EXPECT_EQ(broken.GetProfile("noah").error().message, "用户不存在");
  EXPECT_FALSE(broken.UpdateProfile(1, "n", "", "").ok());
  EXPECT_FALSE(broken.CountUsers().ok());
  EXPECT_FALSE(broken.ListUsers().ok());
  EXPECT_TRUE(broken.DeleteUser(1).has_value());
}

// Many callers share one store: every registration gets its own row and
// learns that row's ID, never a neighbour's.
TEST_F(StoreLifecycleTest, ConcurrentRegistrationsEachGetTheirOwnId) {
  constexpr int kUsers = 60;
  std::vector<util::Result<User>> results(kUsers, util::makeError("not run"));
  {
    Executor pool(4);
    for (int i = 0; i < kUsers; ++i) {
      pool.post([this, i, &results] {
        results[i] = store.Register("user" + std::to_string(i), "secret", "");
      });
    }
  }
  std::set<std::int64_t> ids;
  for (int i = 0; i < kUsers; ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error().message;
    auto profile = store.GetProfile("user" + std::to_string(i));
    ASSERT_TRUE(profile.ok());
    EXPECT_EQ(profile->ID, results[i]->ID);
    ids.insert(results[i]->ID);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kUsers));
}

}  // namespace
}  // namespace quorlane::db::testing
