// Registration, password and token logins, profiles.

#include <functional>
#include <string>

#include "db/stored_time.hpp"
#include "temp_store.hpp"

namespace quorlane::db::testing {
namespace {

using Code = StoreError::Code;

std::optional<std::string> lastLoginOf(TestDatabase& db, std::int64_t id) {
  return db.value("SELECT last_login FROM users WHERE id = " + std::to_string(id));
}

// "2026-01-02 11:04:05.5 +0800 CST": local time, a fraction without
// trailing zeros (or none), the offset and the zone's abbreviation.
bool isLoginTimeForm(const std::string& text) {
  if (text.size() < 19 || !hasShape(text.substr(0, 19), "9999-99-99 99:99:99")) return false;
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t end = text.find(' ', pos);
    if (end == std::string::npos || end == pos + 1 || end > pos + 10 || text[end - 1] == '0') return false;
    if (!hasShape(text.substr(pos + 1, end - pos - 1), std::string(end - pos - 1, '9'))) return false;
    pos = end;
  }
  std::string offset = text.substr(pos, 7);
  if (!hasShape(offset, " +9999 ") && !hasShape(offset, " -9999 ")) return false;
  std::string zone = text.substr(pos + 7);
  return !zone.empty() && zone.find(' ') == std::string::npos;
}

bool isLowerHex(const std::string& text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class AccountsTest : public StoreTest {};

TEST_P(AccountsTest, RegistrationCountsBytesNotCharacters) {
  struct Case {
    std::string username, password;
    bool accepted;
  };
  const Case cases[] = {
      {"", "abcd", false},  {"a", "abcd", false}, {"ab", "abc", false},
      {"ab", "abcd", true}, {"王", "abcd", true},  // one character, three bytes
      {"é1", "密码", true},                        // two characters, six bytes of password
      {"bc", "ü1", false},                         // two characters, three bytes of password
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username + " / " + c.password);
    auto user = store_->registerUser(c.username, c.password, "");
    if (!c.accepted) {
      ASSERT_FALSE(user.ok());
      EXPECT_EQ(user.error().code, Code::InvalidCredentials);
      EXPECT_EQ(store_->getProfile(c.username).ok(), false);
      continue;
    }
    ASSERT_TRUE(user.ok()) << user.error();
    EXPECT_GT(user->id, 0);
    EXPECT_EQ(user->username, c.username);
    EXPECT_EQ(user->nickname, c.username);  // no nickname given
    auto login = store_->login(c.username, c.password);
    ASSERT_TRUE(login.ok()) << login.error();
    EXPECT_EQ(login->user.id, user->id);
  }
}

TEST_P(AccountsTest, UsernamesAreUniqueAndCaseSensitive) {
  User alice = registered("Alice", "pass1", "Queen");
  EXPECT_EQ(alice.nickname, "Queen");
  EXPECT_TRUE(alice.bio.empty() && alice.avatar.empty());

  auto again = store_->registerUser("Alice", "other", "");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, Code::UsernameTaken);

  User lower = registered("alice", "pass2");
  EXPECT_NE(lower.id, alice.id);
  EXPECT_EQ(store_->login("alice", "pass1").error().code, Code::WrongPassword);
  EXPECT_EQ(loggedIn("Alice", "pass1").user.nickname, "Queen");
  EXPECT_EQ(loggedIn("alice", "pass2").user.nickname, "alice");
}

// Only a name already in use is "taken": when the database fails the insert
// for any other reason the name stays free, and telling the player to pick
// another would send them away for nothing.
TEST_P(AccountsTest, RegistrationTellsATakenNameFromADatabaseFailure) {
  registered("alice", "secret");
  struct Case {
    std::string name;
    std::function<void(TestDatabase&)> breakIt, repairIt;
    std::string detail;  // empty: any text
  };
  const Case cases[] = {
      // A veto shares the constraint family with a duplicate, not its code.
      {"a trigger's veto", [](TestDatabase& db) { db.veto("users", "INSERT", "users closed"); },
       [](TestDatabase& db) { db.liftVeto("users", "INSERT"); }, "users closed"},
      {"a missing table", [](TestDatabase& db) { db.exec("ALTER TABLE users RENAME TO users_aside"); },
       [](TestDatabase& db) { db.exec("ALTER TABLE users_aside RENAME TO users"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.breakIt(*database_);
    for (const std::string username : {"bob", "alice"}) {
      auto refused = store_->registerUser(username, "secret", "");
      ASSERT_FALSE(refused.ok()) << username;
      EXPECT_EQ(refused.error().code, Code::DatabaseFailure) << username;
      if (c.detail.empty()) {
        EXPECT_FALSE(refused.error().detail.empty());
      } else {
        EXPECT_EQ(refused.error().detail, c.detail);
      }
    }
    c.repairIt(*database_);
    // Nothing was written: the name is still free, the taken one still taken.
    auto again = store_->registerUser("alice", "secret", "");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, Code::UsernameTaken);
    EXPECT_EQ(again.error().detail, "");
  }
  registered("bob", "secret");
}

TEST_P(AccountsTest, FailedLoginsLeaveLastLoginAlone) {
  User user = registered("carol", "secret");
  EXPECT_EQ(lastLoginOf(*database_, user.id), std::nullopt);

  loggedIn("carol", "secret");
  auto stamped = lastLoginOf(*database_, user.id);
  ASSERT_TRUE(stamped.has_value());
  EXPECT_TRUE(isLoginTimeForm(*stamped)) << *stamped;
  EXPECT_NE(storedTimeToRfc3339(*stamped), *stamped);  // the admin list can read it

  struct Case {
    std::string username, password;
    Code error;
  };
  const Case cases[] = {{"nobody", "secret", Code::UserNotFound},
                        {"Carol", "secret", Code::UserNotFound},
                        {"carol", "Secret", Code::WrongPassword},
                        {"carol", "", Code::WrongPassword}};
  for (const auto& c : cases) {
    auto login = store_->login(c.username, c.password);
    ASSERT_FALSE(login.ok());
    EXPECT_EQ(login.error().code, c.error);
    EXPECT_EQ(login.error().detail, "");
  }
  EXPECT_EQ(lastLoginOf(*database_, user.id), stamped);
}

TEST_P(AccountsTest, EveryLoginOpensItsOwnSessionAndStoresOnlyItsDigest) {
  User user = registered("dave", "secret", "D");
  LoginResult first = loggedIn("dave", "secret");
  LoginResult second = loggedIn("dave", "secret");
  EXPECT_TRUE(isLowerHex(first.token, 64)) << first.token;
  EXPECT_NE(first.token, second.token);

  for (const auto& token : {first.token, second.token}) {
    auto validated = store_->validateToken(token);
    ASSERT_TRUE(validated.ok());
    EXPECT_EQ(validated->id, user.id);
    EXPECT_EQ(validated->username, "dave");
    EXPECT_EQ(validated->nickname, "D");
  }

  RawRows rows = database_->rows("SELECT token, user_id FROM sessions");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    std::string stored = row[0].value_or("");
    EXPECT_TRUE(isLowerHex(stored, 64)) << stored;
    EXPECT_NE(stored, first.token);
    EXPECT_NE(stored, second.token);
    EXPECT_EQ(row[1], std::to_string(user.id));
    // What is stored must not itself work as a token.
    EXPECT_FALSE(store_->validateToken(stored).ok());
  }

  for (const std::string token : {"", "0000000000000000000000000000000000000000000000000000000000000000"}) {
    auto validated = store_->validateToken(token);
    ASSERT_FALSE(validated.ok());
    EXPECT_EQ(validated.error().code, Code::InvalidToken);
  }
}

// New rows carry Argon2id texts, each with its own salt inside: the same
// password gives two different hashes, and the old salt column is unused.
TEST_P(AccountsTest, NewPasswordsAreStoredAsArgon2idWithTheirOwnSalts) {
  registered("erin", "samepass");
  registered("frank", "samepass");
  RawRows rows = database_->rows("SELECT password_hash, salt, password_scheme FROM users ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_TRUE(row[0].value_or("").starts_with("$argon2id$v=19$m=8,t=1,p=1$")) << row[0].value_or("");
    EXPECT_EQ(row[1], "");
    EXPECT_EQ(row[2], "argon2id");
  }
  EXPECT_NE(rows[0][0], rows[1][0]);
}

// Accounts created by earlier servers must keep working: the hash is SHA-256
// of the password followed by the salt's hex text. The digest below was
// computed outside this code base (sha256sum).
TEST_P(AccountsTest, AcceptsAccountsHashedTheEstablishedWay) {
  database_->exec(
      "INSERT INTO users (username, password_hash, salt, nickname) VALUES ('veteran', "
      "'6cafc12d3953ecdd2405e9233ec14a9b1e287737f131a1eba8da41b56e32f990', "
      "'00112233445566778899aabbccddeeff', 'Old Timer')");
  EXPECT_EQ(loggedIn("veteran", "hunter22").user.nickname, "Old Timer");
  EXPECT_EQ(store_->login("veteran", "hunter2").error().code, Code::WrongPassword);
}

TEST_P(AccountsTest, SqlMetacharactersAreStoredVerbatim) {
  const std::string name = "x'); DROP TABLE users; --\"%_\\";
  const std::string nickname = "a' OR '1'='1";
  User user = registered(name, "p'--;", nickname);

  auto profile = store_->getProfile(name);
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile->id, user.id);
  EXPECT_EQ(profile->username, name);
  EXPECT_EQ(profile->nickname, nickname);
  EXPECT_EQ(loggedIn(name, "p'--;").user.id, user.id);
  EXPECT_FALSE(store_->getProfile("x%").ok());  // LIKE-style wildcards match nothing
  EXPECT_EQ(*store_->countUsers(), 1);
}

TEST_P(AccountsTest, ProfileChangesReachProfilesAndNewSessionsOnly) {
  User user = registered("gina", "secret", "Gee");
  LoginResult before = loggedIn("gina", "secret");

  ASSERT_EQ(store_->updateProfile(user.id, "Gina G", "likes cards", "avatar_7").value(), true);

  auto profile = store_->getProfile("gina");
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile->nickname, "Gina G");
  EXPECT_EQ(profile->bio, "likes cards");
  EXPECT_EQ(profile->avatar, "avatar_7");

  LoginResult after = loggedIn("gina", "secret");
  EXPECT_EQ(after.user.nickname, "Gina G");
  EXPECT_EQ(after.user.bio, "likes cards");
  EXPECT_EQ(after.user.avatar, "avatar_7");

  auto oldSession = store_->validateToken(before.token);
  ASSERT_TRUE(oldSession.ok());
  EXPECT_EQ(oldSession->nickname, "Gee");
  EXPECT_TRUE(oldSession->bio.empty() && oldSession->avatar.empty());
  EXPECT_EQ(store_->validateToken(after.token)->nickname, "Gina G");

  EXPECT_EQ(store_->getProfile("nobody").error().code, Code::UserNotFound);
}

// The caller must learn when nothing was written: the account may have been
// deleted while its owner stayed connected, or the write may fail.
TEST_P(AccountsTest, ProfileUpdateReportsWhetherTheAccountWasWritten) {
  User user = registered("ida", "secret", "Ida");
  User gone = registered("jon", "secret", "Jon");
  ASSERT_TRUE(store_->deleteUser(gone.id).ok());

  struct Case {
    std::int64_t id;
    std::string nickname;
    bool written;
  };
  const Case cases[] = {
      {user.id, "Ida 2", true},
      {user.id, "Ida 2", true},  // the same values again still count as written
      {gone.id, "Jon 2", false},
      {user.id + 1000, "ghost", false},
  };
  for (const auto& c : cases) {
    auto written = store_->updateProfile(c.id, c.nickname, "", "");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, c.written) << c.id << " " << c.nickname;
  }
  EXPECT_EQ(store_->getProfile("ida")->nickname, "Ida 2");

  database_->veto("users", "UPDATE", "users frozen");
  auto refused = store_->updateProfile(user.id, "Ida 3", "", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, Code::DatabaseFailure);
  EXPECT_EQ(refused.error().detail, "users frozen");
  EXPECT_EQ(store_->getProfile("ida")->nickname, "Ida 2");
}

TEST_P(AccountsTest, LoginFailsWhenItsSessionCannotBeWritten) {
  registered("hank", "secret");
  database_->veto("sessions", "INSERT", "sessions closed");
  auto login = store_->login("hank", "secret");
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().code, Code::DatabaseFailure);
  EXPECT_EQ(login.error().detail, "sessions closed");
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountsTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         engineName);

}  // namespace
}  // namespace quorlane::db::testing
