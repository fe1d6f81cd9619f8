#include "db/sqlite_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "db/credentials.hpp"
#include "db/sqlite_columns.hpp"
#include "db/stored_time.hpp"

namespace quorlane::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT UNIQUE NOT NULL,
  password_hash TEXT NOT NULL,
  salt TEXT NOT NULL,
  nickname TEXT NOT NULL,
  bio TEXT DEFAULT '',
  avatar TEXT DEFAULT '',
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  last_login TIMESTAMP
);
CREATE TABLE IF NOT EXISTS sessions (
  token TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  username TEXT NOT NULL,
  nickname TEXT NOT NULL,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  FOREIGN KEY (user_id) REFERENCES users(id)
);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id);
CREATE INDEX IF NOT EXISTS users_by_last_login ON users(last_login);
CREATE TABLE IF NOT EXISTS admin_audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  address TEXT NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT ''
);
)sql";

// Rows written before the column existed, and rows written by anything that
// does not know it, are of the old hash: that is the default.
constexpr const char* kAddSchemeColumn =
    "ALTER TABLE users ADD COLUMN password_scheme TEXT NOT NULL DEFAULT 'sha256'";
// Nobody was banned before the column existed.
constexpr const char* kAddBannedColumn = "ALTER TABLE users ADD COLUMN banned INTEGER NOT NULL DEFAULT 0";

using Code = StoreError::Code;

StoreError failure(Code code, std::string detail = {}) { return StoreError{code, std::move(detail)}; }

StoreError databaseFailure(const std::exception& e) { return failure(Code::DatabaseFailure, e.what()); }

// The username is the users table's only UNIQUE column (a clash of the ID,
// the rowid, has a code of its own), so a unique-constraint failure of the
// insert means exactly that the name is in use. Other constraint failures -
// a trigger's veto, NOT NULL - share only the primary code and are not
// about the name.
bool isUsernameTaken(const std::exception& e) {
  const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e);
  return sqlite != nullptr && sqlite->getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE;
}

// Each missing directory on the way to `dir` is made with mode 0755 (less the
// umask). Failures are not reported: opening the file will say what is wrong.
void makeDirectories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& element : dir) {
    partial /= element;
    if (partial == partial.root_path()) continue;
    ::mkdir(partial.c_str(), 0755);
  }
}

// The database file, and the journal files SQLite makes beside it, hold
// password hashes and session digests: nobody but the server's user reads
// them. SQLite gives the -wal and -shm files it creates the main file's
// mode, so making the main file 0600 before SQLite first opens it covers
// them too; files left more open by an earlier server are narrowed.
void createPrivately(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

void narrowModes(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string file = path + suffix;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(file.c_str(), st.st_mode & 0700);
  }
}

bool hasUsersColumn(SQLite::Database& db, const char* name) {
  SQLite::Statement has(db, "SELECT 1 FROM pragma_table_info('users') WHERE name = ?");
  has.bind(1, name);
  return has.executeStep();
}

// Adds what older files lack, in one write transaction, so that two servers
// opening the same file never both add a column.
void migrate(SQLite::Database& db) {
  db.exec("BEGIN IMMEDIATE");
  try {
    if (!hasUsersColumn(db, "password_scheme")) db.exec(kAddSchemeColumn);
    if (!hasUsersColumn(db, "banned")) db.exec(kAddBannedColumn);
    db.exec("COMMIT");
  } catch (...) {
    db.exec("ROLLBACK");
    throw;
  }
}

// Writes `replacement` over the account's password, but only while the row
// still holds `current`: a password changed meanwhile is never undone. The
// rows written (0 or 1).
int replacePassword(SQLite::Database& db, std::int64_t userId, const std::string& current,
                    const StoredPassword& replacement) {
  SQLite::Statement update(db,
                           "UPDATE users SET password_hash = ?, salt = ?, password_scheme = ? "
                           "WHERE id = ? AND password_hash = ?");
  update.bind(1, replacement.hash);
  update.bind(2, replacement.salt);
  update.bind(3, replacement.scheme);
  update.bind(4, userId);
  update.bind(5, current);
  return update.exec();
}

}  // namespace

SqliteStore::SqliteStore(AccountPolicy policy) : policy_(policy), hasher_(policy.hashing) {}
SqliteStore::~SqliteStore() = default;

// Called with the lock held. Before a successful init every statement fails
// the way a broken database would, and each operation answers accordingly.
SQLite::Database& SqliteStore::open() {
  if (!db_) throw std::runtime_error("database is not open");
  return *db_;
}

util::MaybeError SqliteStore::init(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) makeDirectories(parent);
  // ":memory:" names no file: SQLite keeps that database in memory, and a
  // file made under that name would only litter the working directory.
  const bool inMemory = path == ":memory:";
  if (!inMemory) createPrivately(path);
  try {
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 kBusyTimeoutMs);
    db->exec("PRAGMA journal_mode=WAL");
    db->exec(kSchema);
    migrate(*db);
    if (!inMemory) narrowModes(path);
    db_ = std::move(db);
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
  return std::nullopt;
}

StoreResult<User> SqliteStore::registerUser(std::string_view username, std::string_view password,
                                            std::string_view nickname) {
  if (username.size() < 2 || password.size() < 4) return failure(Code::InvalidCredentials);
  auto stored = hasher_.hash(password);
  if (!stored) return failure(Code::DatabaseFailure, "no memory for the password hash");
  User user;
  user.username = std::string(username);
  user.nickname = std::string(nickname.empty() ? username : nickname);

  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement insert(db,
                             "INSERT INTO users (username, password_hash, salt, nickname, password_scheme) "
                             "VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, user.username);
    insert.bind(2, stored->hash);
    insert.bind(3, stored->salt);
    insert.bind(4, user.nickname);
    insert.bind(5, stored->scheme);
    insert.exec();
    user.id = db.getLastInsertRowid();
  } catch (const std::exception& e) {
    if (isUsernameTaken(e)) return failure(Code::UsernameTaken);
    return databaseFailure(e);
  }
  return user;
}

StoreResult<LoginResult> SqliteStore::login(std::string_view username, std::string_view password) {
  LoginResult result;
  result.user.username = std::string(username);
  StoredPassword stored;
  bool banned = false;
  {
    std::lock_guard lock(mutex_);
    try {
      SQLite::Statement select(
          open(),
          "SELECT id, password_hash, salt, nickname, bio, avatar, password_scheme, banned "
          "FROM users WHERE username = ?");
      select.bind(1, result.user.username);
      if (!select.executeStep()) return failure(Code::UserNotFound);
      result.user.id = select.getColumn(0).getInt64();
      stored.hash = text(select.getColumn(1));
      stored.salt = text(select.getColumn(2));
      result.user.nickname = text(select.getColumn(3));
      result.user.bio = text(select.getColumn(4));
      result.user.avatar = text(select.getColumn(5));
      stored.scheme = text(select.getColumn(6));
      banned = select.getColumn(7).getInt() != 0;
    } catch (const std::exception& e) {
      return databaseFailure(e);
    }
  }
  auto verdict = hasher_.verify(password, stored);
  if (!verdict.matches) return failure(Code::WrongPassword);
  if (banned) return failure(Code::Banned);
  std::optional<StoredPassword> rehashed;
  if (verdict.needsRehash) rehashed = hasher_.hash(password);

  std::lock_guard lock(mutex_);
  SQLite::Database& db = *db_;  // the lookup above proved it open
  // The new hash and the login time are bookkeeping: failing to write them
  // does not stop a login (the old hash still verifies, and is tried again
  // next time). The row is rewritten only if it still holds the hash just
  // verified, so a password changed meanwhile is never undone.
  if (rehashed) {
    try {
      replacePassword(db, result.user.id, stored.hash, *rehashed);
    } catch (const std::exception&) {
    }
  }
  try {
    SQLite::Statement stamp(db, "UPDATE users SET last_login = ? WHERE id = ?");
    stamp.bind(1, loginTimeNow());
    stamp.bind(2, result.user.id);
    stamp.exec();
  } catch (const std::exception&) {
  }

  result.token = generateToken();
  try {
    SQLite::Statement session(
        db, "INSERT OR REPLACE INTO sessions (token, user_id, username, nickname) VALUES (?, ?, ?, ?)");
    session.bind(1, tokenKey(result.token));
    session.bind(2, result.user.id);
    session.bind(3, result.user.username);
    session.bind(4, result.user.nickname);
    session.exec();
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
  boundSessions(db, result.user.id);
  return result;
}

void SqliteStore::boundSessions(SQLite::Database& db, std::int64_t userId) {
  // Failing here leaves a few sessions too many until the next login, which
  // is no reason to refuse this one.
  try {
    if (auto cutoff = sessionCutoff(policy_.sessions.maxAge)) {
      SQLite::Statement expired(
          db, "DELETE FROM sessions WHERE user_id = ? AND (created_at IS NULL OR created_at < ?)");
      expired.bind(1, userId);
      expired.bind(2, *cutoff);
      expired.exec();
    }
    // Each new session gets a rowid above every existing one (the token is
    // new, so the insert replaced nothing): the highest rowids are the newest,
    // also among sessions opened in the same second.
    SQLite::Statement surplus(db,
                              "DELETE FROM sessions WHERE user_id = ? AND rowid NOT IN "
                              "(SELECT rowid FROM sessions WHERE user_id = ? ORDER BY rowid DESC LIMIT ?)");
    surplus.bind(1, userId);
    surplus.bind(2, userId);
    surplus.bind(3, static_cast<std::int64_t>(std::max<std::size_t>(policy_.sessions.maxPerAccount, 1)));
    surplus.exec();
  } catch (const std::exception&) {
  }
}

StoreResult<User> SqliteStore::validateToken(std::string_view token) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    const std::string key = tokenKey(token);
    // No foreign key holds the session to its user here: a session whose
    // user is gone reads as not banned, as it always validated.
    SQLite::Statement select(
        db,
        "SELECT s.user_id, s.username, s.nickname, s.created_at, u.banned FROM sessions s "
        "LEFT JOIN users u ON u.id = s.user_id WHERE s.token = ?");
    select.bind(1, key);
    if (!select.executeStep()) return failure(Code::InvalidToken);
    if (auto cutoff = sessionCutoff(policy_.sessions.maxAge)) {
      auto opened = optionalText(select.getColumn(3));
      if (!opened || *opened < *cutoff) {
        select.reset();
        SQLite::Statement expire(db, "DELETE FROM sessions WHERE token = ?");
        expire.bind(1, key);
        expire.exec();
        return failure(Code::InvalidToken);
      }
    }
    if (!select.getColumn(4).isNull() && select.getColumn(4).getInt() != 0) return failure(Code::Banned);
    User user;
    user.id = select.getColumn(0).getInt64();
    user.username = text(select.getColumn(1));
    user.nickname = text(select.getColumn(2));
    return user;
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
}

StoreResult<bool> SqliteStore::logout(std::string_view token) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Statement end(open(), "DELETE FROM sessions WHERE token = ?");
    end.bind(1, tokenKey(token));
    return end.exec() > 0;
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
}

MaybeStoreError SqliteStore::changePassword(std::int64_t userId, std::string_view oldPassword,
                                            std::string_view newPassword, std::string_view keptToken) {
  if (newPassword.size() < 4) return failure(Code::InvalidCredentials);
  StoredPassword stored;
  {
    std::lock_guard lock(mutex_);
    try {
      SQLite::Statement select(open(), "SELECT password_hash, salt, password_scheme FROM users WHERE id = ?");
      select.bind(1, userId);
      if (!select.executeStep()) return failure(Code::UserNotFound);
      stored.hash = text(select.getColumn(0));
      stored.salt = text(select.getColumn(1));
      stored.scheme = text(select.getColumn(2));
    } catch (const std::exception& e) {
      return databaseFailure(e);
    }
  }
  if (!hasher_.verify(oldPassword, stored).matches) return failure(Code::WrongPassword);
  auto replacement = hasher_.hash(newPassword);
  if (!replacement) return failure(Code::DatabaseFailure, "no memory for the password hash");

  std::lock_guard lock(mutex_);
  try {
    // The new password and the end of the other sessions go together: a
    // changed password whose old sessions live on would leave an intruder in.
    SQLite::Database& db = *db_;
    SQLite::Transaction change(db);
    // Nothing matched: the account went, or its password changed since it
    // was read, and the old password given is no longer the current one.
    if (replacePassword(db, userId, stored.hash, *replacement) == 0) {
      SQLite::Statement exists(db, "SELECT 1 FROM users WHERE id = ?");
      exists.bind(1, userId);
      return failure(exists.executeStep() ? Code::WrongPassword : Code::UserNotFound);
    }
    SQLite::Statement others(db, "DELETE FROM sessions WHERE user_id = ? AND token <> ?");
    others.bind(1, userId);
    others.bind(2, tokenKey(keptToken));
    others.exec();
    change.commit();
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
  return std::nullopt;
}

StoreResult<bool> SqliteStore::updateProfile(std::int64_t userId, std::string_view nickname,
                                             std::string_view bio, std::string_view avatar) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement update(db, "UPDATE users SET nickname=?, bio=?, avatar=? WHERE id=?");
    update.bind(1, std::string(nickname));
    update.bind(2, std::string(bio));
    update.bind(3, std::string(avatar));
    update.bind(4, userId);
    // SQLite counts the rows the WHERE matched, also when the new values
    // equal the old: zero means the account is gone.
    return update.exec() > 0;
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
}

StoreResult<User> SqliteStore::getProfile(std::string_view username) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement select(db, "SELECT id, username, nickname, bio, avatar FROM users WHERE username=?");
    select.bind(1, std::string(username));
    if (!select.executeStep()) return failure(Code::UserNotFound);
    User user;
    user.id = select.getColumn(0).getInt64();
    user.username = text(select.getColumn(1));
    user.nickname = text(select.getColumn(2));
    user.bio = text(select.getColumn(3));
    user.avatar = text(select.getColumn(4));
    return user;
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
}

StoreResult<std::int64_t> SqliteStore::countUsers() {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement count(db, "SELECT COUNT(*) FROM users");
    count.executeStep();
    return count.getColumn(0).getInt64();
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
}

StoreResult<bool> SqliteStore::answers() {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement one(db, "SELECT 1");
    return one.executeStep();
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
}

StoreResult<std::vector<UserListRow>> SqliteStore::listUsers() {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement select(
        db,
        "SELECT id,username,nickname,bio,avatar,created_at,last_login,banned FROM users ORDER BY id DESC");
    std::vector<UserListRow> rows;
    while (select.executeStep()) {
      rows.push_back(userListRow(select));
    }
    return rows;
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
}

StoreResult<std::optional<std::string>> SqliteStore::deleteUser(std::int64_t userId) {
  std::lock_guard lock(mutex_);
  // Foreign keys are not enforced, so the sessions are removed here, first.
  // If that fails the user stays: a deleted user whose tokens still validate
  // would be worse than a deletion the administrator has to repeat.
  try {
    SQLite::Statement sessions(open(), "DELETE FROM sessions WHERE user_id=?");
    sessions.bind(1, userId);
    sessions.exec();
    SQLite::Statement user(open(), "DELETE FROM users WHERE id=? RETURNING username");
    user.bind(1, userId);
    std::optional<std::string> removed;
    if (user.executeStep()) removed = text(user.getColumn(0));
    return removed;
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
}

}  // namespace quorlane::db
