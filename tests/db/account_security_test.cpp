// The guards on accounts: the password hash and its upgrade, the bounds on
// sessions, logging out, changing the password, and the database file's
// privacy.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "db/credentials.hpp"
#include "db/stored_time.hpp"
#include "temp_store.hpp"

namespace quorlane::db::testing {
namespace {

using Code = StoreError::Code;

// "veteran" / "hunter22" in the form servers wrote before Argon2id: SHA-256
// of the password followed by the salt's hex text (computed with sha256sum).
constexpr const char* kLegacyDigest = "6cafc12d3953ecdd2405e9233ec14a9b1e287737f131a1eba8da41b56e32f990";
constexpr const char* kLegacySalt = "00112233445566778899aabbccddeeff";

const std::string kInsertVeteran = std::string(
                                       "INSERT INTO users (username, password_hash, salt, nickname) VALUES "
                                       "('veteran', '") +
                                   kLegacyDigest + "', '" + kLegacySalt + "', 'Old Timer')";

// The default cost must not fall below current guidance for stored
// passwords (19 MiB, two passes, one lane), and the hash text must say so.
TEST(PasswordHashing, DefaultCostMeetsTheMinimumAndIsWhatTheHashCarries) {
  const PasswordHashing cost;
  EXPECT_GE(cost.memoryKib, 19u * 1024);
  EXPECT_GE(cost.iterations, 2u);
  PasswordHasher hasher(cost);
  auto stored = hasher.hash("correct horse");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << stored->hash;
  EXPECT_EQ(stored->scheme, "argon2id");

  struct Case {
    std::string password;
    StoredPassword stored;
    bool matches, needsRehash;
  };
  const Case cases[] = {
      {"correct horse", *stored, true, false},
      {"correct horsf", *stored, false, false},
      {"", *stored, false, false},
      {"hunter22", {kLegacyDigest, kLegacySalt, "sha256"}, true, true},
      {"hunter2", {kLegacyDigest, kLegacySalt, "sha256"}, false, true},
      // A scheme nobody knows, or a hash cut short, lets nobody in.
      {"correct horse", {stored->hash, "", "md5"}, false, false},
      {"correct horse", {stored->hash.substr(0, 40), "", "argon2id"}, false, false},
      {"", {"", "", "argon2id"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + " / " + c.stored.scheme);
    auto verdict = hasher.verify(c.password, c.stored);
    EXPECT_EQ(verdict.matches, c.matches);
    if (c.matches) {
      EXPECT_EQ(verdict.needsRehash, c.needsRehash);
    }
  }
  // A hash of another cost still verifies, and asks to be stored again.
  PasswordHasher cheaper(quorlane::testing::cheapHashing());
  auto cheap = cheaper.hash("correct horse");
  ASSERT_TRUE(cheap.has_value());
  auto verdict = hasher.verify("correct horse", *cheap);
  EXPECT_TRUE(verdict.matches);
  EXPECT_TRUE(verdict.needsRehash);
}

class AccountSecurityTest : public StoreTest {
 protected:
  RawRows passwordRow(const std::string& username) {
    return database_->rows("SELECT password_hash, salt, password_scheme FROM users WHERE username = '" +
                           username + "'");
  }
};

// A row of the old form logs in the old way once, and from then on holds
// Argon2id: the old digest is gone from the database.
TEST_P(AccountSecurityTest, AnOldHashIsRewrittenAtItsFirstSuccessfulLogin) {
  database_->exec(kInsertVeteran);
  ASSERT_EQ(passwordRow("veteran"), (RawRows{{kLegacyDigest, kLegacySalt, "sha256"}}));

  EXPECT_EQ(store_->login("veteran", "hunter2").error().code, Code::WrongPassword);
  ASSERT_EQ(passwordRow("veteran")[0][2], "sha256");  // a failed login rewrites nothing

  EXPECT_EQ(loggedIn("veteran", "hunter22").user.nickname, "Old Timer");
  RawRows upgraded = passwordRow("veteran");
  ASSERT_EQ(upgraded.size(), 1u);
  EXPECT_TRUE(upgraded[0][0].value_or("").starts_with("$argon2id$")) << upgraded[0][0].value_or("");
  EXPECT_EQ(upgraded[0][1], "");
  EXPECT_EQ(upgraded[0][2], "argon2id");

  loggedIn("veteran", "hunter22");
  EXPECT_EQ(passwordRow("veteran"), upgraded);  // nothing more to upgrade
  EXPECT_EQ(store_->login("veteran", "hunter2").error().code, Code::WrongPassword);
}

// A server started with a dearer cost rewrites the cheaper hashes it finds.
TEST_P(AccountSecurityTest, AHashOfAnotherCostIsRewrittenWithTheCurrentOne) {
  registered("quinn", "secret");
  AccountPolicy dearer = policy_;
  dearer.hashing.memoryKib = 16;
  auto reopened = database_->open(dearer);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  ASSERT_TRUE((*reopened)->login("quinn", "secret").ok());
  EXPECT_TRUE(passwordRow("quinn")[0][0].value_or("").starts_with("$argon2id$v=19$m=16,t=1,p=1$"));
  EXPECT_TRUE(store_->login("quinn", "secret").ok());
}

TEST_P(AccountSecurityTest, APasswordLoginBeyondTheCapEndsTheOldestSessions) {
  policy_.sessions.maxPerAccount = 3;
  openOn(GetParam());
  registered("rita", "secret");
  registered("sam", "secret");
  const std::string samToken = loggedIn("sam", "secret").token;
  std::vector<std::string> tokens;
  for (int i = 0; i < 5; ++i) tokens.push_back(loggedIn("rita", "secret").token);

  for (std::size_t i = 0; i < tokens.size(); ++i) {
    auto validated = store_->validateToken(tokens[i]);
    EXPECT_EQ(validated.ok(), i >= 2) << "session " << i;
    if (!validated.ok()) {
      EXPECT_EQ(validated.error().code, Code::InvalidToken);
    }
  }
  EXPECT_TRUE(store_->validateToken(samToken).ok());  // another account's are no concern
  EXPECT_EQ(database_->value("SELECT COUNT(*) FROM sessions"), "4");
}

// The store's cutoff is one of the database's own created_at texts, so a
// session's age is set here by writing that column.
TEST_P(AccountSecurityTest, SessionsPastTheMaximumAgeNoLongerValidateAndGo) {
  policy_.sessions.maxAge = std::chrono::hours(24);
  openOn(GetParam());
  registered("tess", "secret");
  const std::string old = loggedIn("tess", "secret").token;
  const std::string fresh = loggedIn("tess", "secret").token;
  const std::string stale = databaseTime(std::chrono::system_clock::now() - std::chrono::hours(25));
  const std::string recent = databaseTime(std::chrono::system_clock::now() - std::chrono::hours(23));
  database_->exec("UPDATE sessions SET created_at = '" + stale + "' WHERE token = '" + tokenKey(old) + "'");
  database_->exec("UPDATE sessions SET created_at = '" + recent + "' WHERE token = '" + tokenKey(fresh) +
                  "'");

  EXPECT_EQ(store_->validateToken(old).error().code, Code::InvalidToken);
  EXPECT_TRUE(store_->validateToken(fresh).ok());
  EXPECT_EQ(database_->value("SELECT COUNT(*) FROM sessions"), "1");

  // Expired sessions are cleared at the account's next login too, unseen.
  database_->exec("UPDATE sessions SET created_at = '" + stale + "'");
  loggedIn("tess", "secret");
  EXPECT_EQ(database_->value("SELECT COUNT(*) FROM sessions"), "1");

  // Without a maximum age the same session lives on.
  policy_.sessions.maxAge.reset();
  auto unlimited = database_->open(policy_);
  ASSERT_TRUE(unlimited.ok());
  const std::string kept = loggedIn("tess", "secret").token;
  database_->exec("UPDATE sessions SET created_at = '2001-01-01 00:00:00'");
  EXPECT_TRUE((*unlimited)->validateToken(kept).ok());
}

TEST_P(AccountSecurityTest, LogoutEndsOnlyTheSessionItNames) {
  registered("uma", "secret");
  const std::string ended = loggedIn("uma", "secret").token;
  const std::string kept = loggedIn("uma", "secret").token;
  EXPECT_EQ(store_->logout(ended).value(), true);
  EXPECT_EQ(store_->logout(ended).value(), false);
  EXPECT_EQ(store_->logout("").value(), false);
  EXPECT_EQ(store_->validateToken(ended).error().code, Code::InvalidToken);
  EXPECT_TRUE(store_->validateToken(kept).ok());
}

TEST_P(AccountSecurityTest, AChangedPasswordEndsEverySessionButTheKeptOne) {
  User vic = registered("vic", "secret");
  registered("wes", "secret");
  const std::string here = loggedIn("vic", "secret").token;
  const std::string elsewhere = loggedIn("vic", "secret").token;
  const std::string wes = loggedIn("wes", "secret").token;
  auto before = passwordRow("vic");

  struct Refusal {
    std::int64_t id;
    std::string oldPassword, newPassword;
    Code code;
  };
  const Refusal refusals[] = {
      {vic.id, "wrong!", "better1", Code::WrongPassword},
      {vic.id, "secret", "abc", Code::InvalidCredentials},
      {vic.id + 1000, "secret", "better1", Code::UserNotFound},
  };
  for (const auto& r : refusals) {
    auto refused = store_->changePassword(r.id, r.oldPassword, r.newPassword, here);
    ASSERT_TRUE(refused.has_value()) << r.oldPassword << " " << r.newPassword;
    EXPECT_EQ(refused->code, r.code);
  }
  EXPECT_EQ(passwordRow("vic"), before);
  EXPECT_TRUE(store_->validateToken(elsewhere).ok());

  EXPECT_FALSE(store_->changePassword(vic.id, "secret", "better1", here).has_value());
  EXPECT_TRUE(store_->validateToken(here).ok());
  EXPECT_EQ(store_->validateToken(elsewhere).error().code, Code::InvalidToken);
  EXPECT_TRUE(store_->validateToken(wes).ok());
  EXPECT_EQ(store_->login("vic", "secret").error().code, Code::WrongPassword);
  EXPECT_TRUE(store_->login("vic", "better1").ok());
  EXPECT_EQ(passwordRow("vic")[0][2], "argon2id");
  // The old password no longer opens the change either.
  EXPECT_EQ(store_->changePassword(vic.id, "secret", "again22", here)->code, Code::WrongPassword);
}

TEST_P(AccountSecurityTest, AnOldHashCanBeChangedDirectly) {
  database_->exec(kInsertVeteran);
  std::int64_t id = std::stoll(database_->value("SELECT id FROM users WHERE username = 'veteran'").value());
  EXPECT_FALSE(store_->changePassword(id, "hunter22", "hunter33", "").has_value());
  EXPECT_EQ(passwordRow("veteran")[0][2], "argon2id");
  EXPECT_TRUE(store_->login("veteran", "hunter33").ok());
}

TEST_P(AccountSecurityTest, ALookupTheDatabaseCannotAnswerIsNoMissingRecord) {
  registered("xena", "secret");
  const std::string token = loggedIn("xena", "secret").token;
  database_->exec("ALTER TABLE users RENAME TO users_aside");
  database_->exec("ALTER TABLE sessions RENAME TO sessions_aside");
  for (const auto& failure : {errorOf(store_->login("xena", "secret")), errorOf(store_->validateToken(token)),
                              errorOf(store_->getProfile("xena"))}) {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, Code::DatabaseFailure);
    EXPECT_FALSE(failure->detail.empty());
  }
  database_->exec("ALTER TABLE users_aside RENAME TO users");
  database_->exec("ALTER TABLE sessions_aside RENAME TO sessions");
  EXPECT_TRUE(store_->validateToken(token).ok());
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountSecurityTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         engineName);

// A database made by a server from before the password_scheme column: the
// tables as they were, one account in the old form.
class OlderDatabaseTest : public ::testing::TestWithParam<Engine> {};

TEST_P(OlderDatabaseTest, GainsTheSchemeColumnAndItsAccountsStillLogIn) {
  std::string whyNot;
  auto database = makeTestDatabase(GetParam(), whyNot);
  if (database == nullptr) GTEST_SKIP() << "PostgreSQL unavailable: " << whyNot;
  const bool sqlite = GetParam() == Engine::Sqlite;
  if (sqlite) {
    // The file's directory is made by the store's init, which has not run.
    auto& file = static_cast<SqliteTestDatabase&>(*database);
    std::filesystem::create_directories(std::filesystem::path(file.path()).parent_path());
    SQLite::Database(file.path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  }
  const std::string id = sqlite ? "id INTEGER PRIMARY KEY AUTOINCREMENT"
                                : "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
  database->exec("CREATE TABLE users (" + id +
                 ", username TEXT UNIQUE NOT NULL, password_hash TEXT NOT NULL, salt TEXT NOT NULL, "
                 "nickname TEXT NOT NULL, bio TEXT DEFAULT '', avatar TEXT DEFAULT '', created_at TEXT, "
                 "last_login TEXT)");
  database->exec(
      "CREATE TABLE sessions (token TEXT PRIMARY KEY, user_id BIGINT NOT NULL, username TEXT NOT NULL, "
      "nickname TEXT NOT NULL, created_at TEXT)");
  database->exec(kInsertVeteran);

  auto opened = database->open();
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(database->value("SELECT password_scheme FROM users"), "sha256");
  Store& store = **opened;
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    auto login = store.login("veteran", "hunter22");
    ASSERT_TRUE(login.ok()) << login.error();
    tokens.push_back(login->token);
  }
  EXPECT_EQ(database->value("SELECT password_scheme FROM users"), "argon2id");
  for (const auto& token : tokens) EXPECT_TRUE(store.validateToken(token).ok());
  // The queries of older servers still run on the table.
  EXPECT_EQ(database->rows("SELECT id, password_hash, salt, nickname, bio, avatar FROM users").size(), 1u);
  // Nobody is banned, and the operators' record starts empty.
  EXPECT_EQ(database->value("SELECT COUNT(*) FROM users WHERE banned"), "0");
  EXPECT_TRUE(store.findUsers({}).ok());
  EXPECT_EQ(database->value("SELECT COUNT(*) FROM admin_audit"), "0");
  // Opening it again finds nothing left to add.
  EXPECT_TRUE(database->open().ok());
}

INSTANTIATE_TEST_SUITE_P(Engines, OlderDatabaseTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         engineName);

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SqliteFileTest : public EngineFixture {
 protected:
  void SetUp() override { openOn(Engine::Sqlite); }
  const std::string& path() { return static_cast<SqliteTestDatabase&>(*database_).path(); }
};

// The database holds password hashes and session digests: its file and the
// journal files SQLite makes beside it are the server's user's alone, while
// the directory keeps the mode it was made with.
TEST_F(SqliteFileTest, TheDatabaseAndItsJournalFilesArePrivate) {
  registered("yara", "secret");
  loggedIn("yara", "secret");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(modeOf(path() + suffix), 0600u) << suffix;
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(modeOf(std::filesystem::path(path()).parent_path().string()), 0755u & ~mask);

  // A file an older server left readable by all is narrowed when opened.
  store_.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string file = path() + suffix;
    if (std::filesystem::exists(file)) ::chmod(file.c_str(), 0644);
  }
  auto reopened = database_->open();
  ASSERT_TRUE(reopened.ok());
  ASSERT_TRUE((*reopened)->login("yara", "secret").ok());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(modeOf(path() + suffix), 0600u) << suffix;
  }
}

}  // namespace
}  // namespace quorlane::db::testing
