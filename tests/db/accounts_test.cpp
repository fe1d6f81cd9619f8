// Registration, password and token logins, profiles.

#include <string>

#include "db/stored_time.hpp"
#include "temp_store.hpp"

namespace quorlane::db::testing {
namespace {

const std::string kBadLengths = "用户名至少2位，密码至少4位";

std::optional<std::string> lastLoginOf(SQLite::Database db, std::int64_t id) {
  SQLite::Statement select(db, "SELECT last_login FROM users WHERE id = ?");
  select.bind(1, id);
  EXPECT_TRUE(select.executeStep());
  if (select.getColumn(0).isNull()) return std::nullopt;
  return select.getColumn(0).getString();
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

using AccountsTest = TempStore;

TEST_F(AccountsTest, RegistrationCountsBytesNotCharacters) {
  struct Case {
    std::string username, password;
    bool accepted;
  };
  const Case cases[] = {
      {"", "abcd", false},
      {"a", "abcd", false},
      {"ab", "abc", false},
      {"ab", "abcd", true},
      {"王", "abcd", true},   // one character, three bytes
      {"é1", "密码", true},   // two characters, six bytes of password
      {"bc", "ü1", false},   // two characters, three bytes of password
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username + " / " + c.password);
    auto user = store.Register(c.username, c.password, "");
    if (!c.accepted) {
      ASSERT_FALSE(user.ok());
      EXPECT_EQ(user.error().message, kBadLengths);
      EXPECT_EQ(store.GetProfile(c.username).ok(), false);
      continue;
    }
    ASSERT_TRUE(user.ok()) << user.error().message;
    EXPECT_GT(user->ID, 0);
    EXPECT_EQ(user->Username, c.username);
    EXPECT_EQ(user->Nickname, c.username);  // no nickname given
    auto login = store.Login(c.username, c.password);
    ASSERT_TRUE(login.ok()) << login.error().message;
    EXPECT_EQ(login->user.ID, user->ID);
  }
}

TEST_F(AccountsTest, UsernamesAreUniqueAndCaseSensitive) {
  User alice = registered("Alice", "pass1", "Queen");
  EXPECT_EQ(alice.Nickname, "Queen");
  EXPECT_TRUE(alice.Bio.empty() && alice.Avatar.empty());

  auto again = store.Register("Alice", "other", "");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "用户名已存在");

  User lower = registered("alice", "pass2");
  EXPECT_NE(lower.ID, alice.ID);
  EXPECT_EQ(store.Login("alice", "pass1").error().message, "密码错误");
  EXPECT_EQ(loggedIn("Alice", "pass1").user.Nickname, "Queen");
  EXPECT_EQ(loggedIn("alice", "pass2").user.Nickname, "alice");
}

TEST_F(AccountsTest, FailedLoginsLeaveLastLoginAlone) {
  User user = registered("carol", "secret");
  EXPECT_EQ(lastLoginOf(raw(), user.ID), std::nullopt);

  loggedIn("carol", "secret");
  auto stamped = lastLoginOf(raw(), user.ID);
  ASSERT_TRUE(stamped.has_value());
  EXPECT_TRUE(isLoginTimeForm(*stamped)) << *stamped;
  EXPECT_NE(storedTimeToRfc3339(*stamped), *stamped);  // the admin list can read it

  struct Case {
    std::string username, password, error;
  };
  const Case cases[] = {{"nobody", "secret", "用户不存在"},
                        {"Carol", "secret", "用户不存在"},
                        {"carol", "Secret", "密码错误"},
                        {"carol", "", "密码错误"}};
  for (const auto& c : cases) {
    auto login = store.Login(c.username, c.password);
    ASSERT_FALSE(login.ok());
    EXPECT_EQ(login.error().message, c.error);
  }
  EXPECT_EQ(lastLoginOf(raw(), user.ID), stamped);
}

TEST_F(AccountsTest, EveryLoginOpensItsOwnSessionAndStoresOnlyItsDigest) {
  User user = registered("dave", "secret", "D");
  LoginResult first = loggedIn("dave", "secret");
  LoginResult second = loggedIn("dave", "secret");
  EXPECT_TRUE(isLowerHex(first.token, 64)) << first.token;
  EXPECT_NE(first.token, second.token);

  for (const auto& token : {first.token, second.token}) {
    auto validated = store.ValidateToken(token);
    ASSERT_TRUE(validated.ok());
    EXPECT_EQ(validated->ID, user.ID);
    EXPECT_EQ(validated->Username, "dave");
    EXPECT_EQ(validated->Nickname, "D");
  }

  SQLite::Database db = raw();
  SQLite::Statement rows(db, "SELECT token, user_id FROM sessions");
  int count = 0;
  while (rows.executeStep()) {
    ++count;
    std::string stored = rows.getColumn(0).getString();
    EXPECT_TRUE(isLowerHex(stored, 64)) << stored;
    EXPECT_NE(stored, first.token);
    EXPECT_NE(stored, second.token);
    EXPECT_EQ(rows.getColumn(1).getInt64(), user.ID);
    // What is stored must not itself work as a token.
    EXPECT_FALSE(store.ValidateToken(stored).ok());
  }
  EXPECT_EQ(count, 2);

  for (const std::string token : {"", "0000000000000000000000000000000000000000000000000000000000000000"}) {
    auto validated = store.ValidateToken(token);
    ASSERT_FALSE(validated.ok());
    EXPECT_EQ(validated.error().message, "无效的令牌");
  }
}

TEST_F(AccountsTest, SaltsAreLowerHexAndDifferPerUser) {
  registered("erin", "samepass");
  registered("frank", "samepass");
  SQLite::Database db = raw();
  SQLite::Statement rows(db, "SELECT salt, password_hash FROM users ORDER BY id");
  std::vector<std::string> salts, hashes;
  while (rows.executeStep()) {
    salts.push_back(rows.getColumn(0).getString());
    hashes.push_back(rows.getColumn(1).getString());
  }
  ASSERT_EQ(salts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(isLowerHex(salts[i], 32)) << salts[i];
    EXPECT_TRUE(isLowerHex(hashes[i], 64)) << hashes[i];
  }
  EXPECT_NE(salts[0], salts[1]);
  EXPECT_NE(hashes[0], hashes[1]);
}

// Accounts created by earlier servers must keep working: the hash is SHA-256
// of the password followed by the salt's hex text. The digest below was
// computed outside this code base (sha256sum).
TEST_F(AccountsTest, AcceptsAccountsHashedTheEstablishedWay) {
  {
    SQLite::Database db = raw();
    SQLite::Statement insert(db, "INSERT INTO users (username, password_hash, salt, nickname) VALUES (?, ?, ?, ?)");
    insert.bind(1, "veteran");
    insert.bind(2, "6cafc12d3953ecdd2405e9233ec14a9b1e287737f131a1eba8da41b56e32f990");
    insert.bind(3, "00112233445566778899aabbccddeeff");
    insert.bind(4, "Old Timer");
    insert.exec();
  }
  EXPECT_EQ(loggedIn("veteran", "hunter22").user.Nickname, "Old Timer");
  EXPECT_EQ(store.Login("veteran", "hunter2").error().message, "密码错误");
}

TEST_F(AccountsTest, SqlMetacharactersAreStoredVerbatim) {
  const std::string name = "x'); DROP TABLE users; --\"%_\\";
  const std::string nickname = "a' OR '1'='1";
  User user = registered(name, "p'--;", nickname);

  auto profile = store.GetProfile(name);
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile->ID, user.ID);
  EXPECT_EQ(profile->Username, name);
  EXPECT_EQ(profile->Nickname, nickname);
  EXPECT_EQ(loggedIn(name, "p'--;").user.ID, user.ID);
  EXPECT_FALSE(store.GetProfile("x%").ok());  // LIKE-style wildcards match nothing
  EXPECT_EQ(*store.CountUsers(), 1);
}

TEST_F(AccountsTest, ProfileChangesReachProfilesAndNewSessionsOnly) {
  User user = registered("gina", "secret", "Gee");
  LoginResult before = loggedIn("gina", "secret");

  ASSERT_EQ(store.UpdateProfile(user.ID, "Gina G", "likes cards", "avatar_7").value(), true);

  auto profile = store.GetProfile("gina");
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile->Nickname, "Gina G");
  EXPECT_EQ(profile->Bio, "likes cards");
  EXPECT_EQ(profile->Avatar, "avatar_7");

  LoginResult after = loggedIn("gina", "secret");
  EXPECT_EQ(after.user.Nickname, "Gina G");
  EXPECT_EQ(after.user.Bio, "likes cards");
  EXPECT_EQ(after.user.Avatar, "avatar_7");

  auto oldSession = store.ValidateToken(before.token);
  ASSERT_TRUE(oldSession.ok());
  EXPECT_EQ(oldSession->Nickname, "Gee");
  EXPECT_TRUE(oldSession->Bio.empty() && oldSession->Avatar.empty());
  EXPECT_EQ(store.ValidateToken(after.token)->Nickname, "Gina G");

  EXPECT_EQ(store.GetProfile("nobody").error().message, "用户不存在");
}

// The caller must learn when nothing was written: the account may have been
// deleted while its owner stayed connected, or the write may fail.
TEST_F(AccountsTest, ProfileUpdateReportsWhetherTheAccountWasWritten) {
  User user = registered("ida", "secret", "Ida");
  User gone = registered("jon", "secret", "Jon");
  ASSERT_FALSE(store.DeleteUser(gone.ID).has_value());

  struct Case {
    std::int64_t id;
    std::string nickname;
    bool written;
  };
  const Case cases[] = {
      {user.ID, "Ida 2", true},
      {user.ID, "Ida 2", true},  // the same values again still count as written
      {gone.ID, "Jon 2", false},
      {user.ID + 1000, "ghost", false},
  };
  for (const auto& c : cases) {
    auto written = store.UpdateProfile(c.id, c.nickname, "", "");
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(*written, c.written) << c.id << " " << c.nickname;
  }
  EXPECT_EQ(store.GetProfile("ida")->Nickname, "Ida 2");

  {
    SQLite::Database db = raw();
    db.exec("CREATE TRIGGER frozen BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, 'users frozen'); END");
  }
  auto refused = store.UpdateProfile(user.ID, "Ida 3", "", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "users frozen");
  EXPECT_EQ(store.GetProfile("ida")->Nickname, "Ida 2");
}

TEST_F(AccountsTest, LoginFailsWhenItsSessionCannotBeWritten) {
  registered("hank", "secret");
  {
    SQLite::Database db = raw();
    db.exec("CREATE TRIGGER no_sessions BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'sessions closed'); END");
  }
  auto login = store.Login("hank", "secret");
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().message, "sessions closed");
}

}  // namespace
}  // namespace quorlane::db::testing
