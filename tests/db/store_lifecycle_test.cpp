// Opening the database, the administrators' queries, and shared use.

#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "db/executor.hpp"
#include "db/stored_time.hpp"
#include "temp_store.hpp"

namespace quorlane::db::testing {
namespace {

class StoreLifecycleTest : public StoreTest {};

TEST_P(StoreLifecycleTest, ListsNewestFirstWithTheDatabasesTimes) {
  auto empty = store_->listUsers();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(*store_->countUsers(), 0);

  User first = registered("ivy", "secret", "Ivy");
  User second = registered("jack", "secret");
  ASSERT_TRUE(store_->updateProfile(first.id, "Ivy", "bio", "av").ok());
  loggedIn("ivy", "secret");

  auto rows = store_->listUsers();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(*store_->countUsers(), 2);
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

TEST_P(StoreLifecycleTest, DeletingAUserEndsItsSessionsOnly) {
  User gone = registered("kate", "secret");
  registered("liam", "secret");
  LoginResult goneSession = loggedIn("kate", "secret");
  LoginResult keptSession = loggedIn("liam", "secret");

  // The caller learns whose account it was, to end what the account still holds.
  EXPECT_EQ(store_->deleteUser(gone.id).value(), std::optional<std::string>("kate"));
  EXPECT_EQ(store_->validateToken(goneSession.token).error().code, StoreError::Code::InvalidToken);
  EXPECT_EQ(store_->login("kate", "secret").error().code, StoreError::Code::UserNotFound);
  EXPECT_TRUE(store_->validateToken(keptSession.token).ok());
  EXPECT_EQ(*store_->countUsers(), 1);

  EXPECT_EQ(database_->value("SELECT COUNT(*) FROM sessions"), "1");

  EXPECT_EQ(store_->deleteUser(gone.id + 1000).value(), std::nullopt);
  EXPECT_EQ(*store_->countUsers(), 1);
  // The name is free again.
  EXPECT_NE(registered("kate", "newpass").id, gone.id);
}

// A restarted server, or a second one beside it, finds what the first wrote.
TEST_P(StoreLifecycleTest, ReopeningTheDatabaseKeepsAccountsAndSessions) {
  User user = registered("mona", "secret", "M");
  LoginResult session = loggedIn("mona", "secret");

  auto opened = database_->open();
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Store& reopened = **opened;
  auto validated = reopened.validateToken(session.token);
  ASSERT_TRUE(validated.ok());
  EXPECT_EQ(validated->id, user.id);
  auto login = reopened.login("mona", "secret");
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->user.nickname, "M");
  EXPECT_EQ(reopened.registerUser("mona", "secret", "").error().code, StoreError::Code::UsernameTaken);
  EXPECT_GT(registered("nora", "secret").id, user.id);
}

// Every call, lookups included, says that the database failed rather than
// that a record is missing; each carries the reason for the log.
TEST_P(StoreLifecycleTest, AStoreThatCannotOpenFailsEveryCallWithItsReason) {
  auto [store, error] = database_->openUnreachable();
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->message.empty());
  Store& broken = *store;

  using Code = StoreError::Code;
  const std::pair<MaybeStoreError, Code> cases[] = {
      {errorOf(broken.registerUser("noah", "secret", "")), Code::DatabaseFailure},
      {errorOf(broken.answers()), Code::DatabaseFailure},
      {errorOf(broken.login("noah", "secret")), Code::DatabaseFailure},
      {errorOf(broken.validateToken("abc")), Code::DatabaseFailure},
      {errorOf(broken.logout("abc")), Code::DatabaseFailure},
      {broken.changePassword(1, "secret", "secret2", "abc"), Code::DatabaseFailure},
      {errorOf(broken.getProfile("noah")), Code::DatabaseFailure},
      {errorOf(broken.updateProfile(1, "n", "", "")), Code::DatabaseFailure},
      {errorOf(broken.countUsers()), Code::DatabaseFailure},
      {errorOf(broken.listUsers()), Code::DatabaseFailure},
      {errorOf(broken.deleteUser(1)), Code::DatabaseFailure},
  };
  for (const auto& [failure, code] : cases) {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, code);
    EXPECT_FALSE(failure->detail.empty()) << code;
  }
}

// Many callers share one store: every registration gets its own row and
// learns that row's ID, never a neighbour's.
TEST_P(StoreLifecycleTest, ConcurrentRegistrationsEachGetTheirOwnId) {
  constexpr int kUsers = 60;
  std::vector<StoreResult<User>> results(kUsers, StoreError{StoreError::Code::DatabaseFailure, "not run"});
  {
    Executor pool(4);
    for (int i = 0; i < kUsers; ++i) {
      pool.post([this, i, &results] {
        results[i] = store_->registerUser("user" + std::to_string(i), "secret", "");
      });
    }
  }
  std::set<std::int64_t> ids;
  for (int i = 0; i < kUsers; ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error();
    auto profile = store_->getProfile("user" + std::to_string(i));
    ASSERT_TRUE(profile.ok());
    EXPECT_EQ(profile->id, results[i]->id);
    ids.insert(results[i]->id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kUsers));
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreLifecycleTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         engineName);

class SqliteStoreTest : public EngineFixture {
 protected:
  void SetUp() override { openOn(Engine::Sqlite); }
};

TEST_F(SqliteStoreTest, JournalsAheadOfTheFile) {
  auto& sqlite = static_cast<SqliteTestDatabase&>(*database_);
  EXPECT_EQ(SQLite::Database(sqlite.path()).execAndGet("PRAGMA journal_mode").getString(), "wal");
}

class PostgresStoreTest : public EngineFixture {
 protected:
  void SetUp() override { openOn(Engine::Postgres); }

  // Ends every other connection to the test's database, as a restart of
  // the server or a proxy's idle cut would, and waits until they are gone.
  void dropOtherConnections() {
    const std::string others =
        "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";
    database_->rows("SELECT pg_terminate_backend(pid) " + others);
    for (int i = 0; i < 250 && database_->value("SELECT COUNT(*) " + others) != "0"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(database_->value("SELECT COUNT(*) " + others), "0");
  }
};

// Each kind of call finds its way back on its own after the connections it
// had were cut: none fails for it, and no write is lost or made twice.
TEST_F(PostgresStoreTest, CallsReconnectAfterTheirConnectionsWereCut) {
  User first = registered("olga", "secret", "O");
  dropOtherConnections();
  auto profile = store_->getProfile("olga");
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->id, first.id);

  dropOtherConnections();
  User second = registered("pete", "secret");
  EXPECT_GT(second.id, first.id);

  dropOtherConnections();
  LoginResult session = loggedIn("pete", "secret");
  EXPECT_EQ(session.user.id, second.id);

  dropOtherConnections();
  auto validated = store_->validateToken(session.token);
  ASSERT_TRUE(validated.ok()) << validated.error();
  EXPECT_EQ(validated->username, "pete");

  dropOtherConnections();
  ASSERT_TRUE(store_->deleteUser(first.id).ok());
  EXPECT_EQ(*store_->countUsers(), 1);
  EXPECT_EQ(database_->value("SELECT COUNT(*) FROM sessions"), "1");
}

}  // namespace
}  // namespace quorlane::db::testing
