// Opening the database, the administrators' queries, and shared use.

#include <fstream>
#include <set>
#include <utility>

#include "db/executor.hpp"
#include "db/stored_time.hpp"
#include "temp_store.hpp"

namespace quorlane::db::testing {
namespace {

using StoreLifecycleTest = TempStore;

TEST_F(StoreLifecycleTest, ListsNewestFirstWithTheDatabasesTimes) {
  auto empty = store_.listUsers();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(*store_.countUsers(), 0);

  User first = registered("ivy", "secret", "Ivy");
  User second = registered("jack", "secret");
  ASSERT_TRUE(store_.updateProfile(first.id, "Ivy", "bio", "av").ok());
  loggedIn("ivy", "secret");

  auto rows = store_.listUsers();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(*store_.countUsers(), 2);
  const UserListRow& newest = (*rows)[0];
  const UserListRow& oldest = (*rows)[1];
  EXPECT_EQ(newest.user.id, second.id);
  EXPECT_EQ(newest.user.username, "jack");
  EXPECT_EQ(newest.lastLogin, std::nullopt);
  EXPECT_EQ(oldest.user.id, first.id);
  EXPECT_EQ(oldest.user.bio, "bio");
  EXPECT_EQ(oldest.user.avatar, "av");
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

  ASSERT_FALSE(store_.deleteUser(gone.id).has_value());
  EXPECT_EQ(store_.validateToken(goneSession.token).error().code, StoreError::Code::InvalidToken);
  EXPECT_EQ(store_.login("kate", "secret").error().code, StoreError::Code::UserNotFound);
  EXPECT_TRUE(store_.validateToken(keptSession.token).ok());
  EXPECT_EQ(*store_.countUsers(), 1);

  SQLite::Database db = raw();
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sessions").getInt64(), 1);

  EXPECT_FALSE(store_.deleteUser(gone.id + 1000).has_value());
  EXPECT_EQ(*store_.countUsers(), 1);
  // The name is free again.
  EXPECT_NE(registered("kate", "newpass").id, gone.id);
}

TEST_F(StoreLifecycleTest, ReopeningTheFileKeepsAccountsAndSessions) {
  User user = registered("mona", "secret", "M");
  LoginResult session = loggedIn("mona", "secret");

  Store reopened;
  ASSERT_FALSE(reopened.init(path_).has_value());
  auto validated = reopened.validateToken(session.token);
  ASSERT_TRUE(validated.ok());
  EXPECT_EQ(validated->id, user.id);
  auto login = reopened.login("mona", "secret");
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->user.nickname, "M");
  EXPECT_EQ(reopened.registerUser("mona", "secret", "").error().code, StoreError::Code::UsernameTaken);

  std::string mode = SQLite::Database(path_).execAndGet("PRAGMA journal_mode").getString();
  EXPECT_EQ(mode, "wal");
}

// Lookups answer as for a missing record, everything else as a database
// failure; each carries the reason for the log.
TEST_F(StoreLifecycleTest, AStoreThatCannotOpenFailsEveryCallWithItsReason) {
  auto blocker = dir_ / "blocker";
  std::ofstream(blocker) << "not a directory";
  Store broken;
  auto error = broken.init((blocker / "game.db").string());
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->message.empty());

  using Code = StoreError::Code;
  const std::pair<MaybeStoreError, Code> cases[] = {
      {errorOf(broken.registerUser("noah", "secret", "")), Code::DatabaseFailure},
      {errorOf(broken.login("noah", "secret")), Code::UserNotFound},
      {errorOf(broken.validateToken("abc")), Code::InvalidToken},
      {errorOf(broken.getProfile("noah")), Code::UserNotFound},
      {errorOf(broken.updateProfile(1, "n", "", "")), Code::DatabaseFailure},
      {errorOf(broken.countUsers()), Code::DatabaseFailure},
      {errorOf(broken.listUsers()), Code::DatabaseFailure},
      {broken.deleteUser(1), Code::DatabaseFailure},
  };
  for (const auto& [failure, code] : cases) {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, code);
    EXPECT_FALSE(failure->detail.empty()) << code;
  }
}

// Many callers share one store: every registration gets its own row and
// learns that row's ID, never a neighbour's.
TEST_F(StoreLifecycleTest, ConcurrentRegistrationsEachGetTheirOwnId) {
  constexpr int kUsers = 60;
  std::vector<StoreResult<User>> results(kUsers, StoreError{StoreError::Code::DatabaseFailure, "not run"});
  {
    Executor pool(4);
    for (int i = 0; i < kUsers; ++i) {
      pool.post([this, i, &results] {
        results[i] = store_.registerUser("user" + std::to_string(i), "secret", "");
      });
    }
  }
  std::set<std::int64_t> ids;
  for (int i = 0; i < kUsers; ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error();
    auto profile = store_.getProfile("user" + std::to_string(i));
    ASSERT_TRUE(profile.ok());
    EXPECT_EQ(profile->id, results[i]->id);
    ids.insert(results[i]->id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kUsers));
}

}  // namespace
}  // namespace quorlane::db::testing
