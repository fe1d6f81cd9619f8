#include "db/sqlite_store.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "db/credentials.hpp"
#include "db/stored_time.hpp"
#include "util/crypto.hpp"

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
)sql";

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

// NULL reads as empty: bio and avatar are nullable, and a row written by
// another tool may hold NULL there.
std::string text(const SQLite::Column& column) {
  return column.isNull() ? std::string() : column.getString();
}

std::optional<std::string> optionalText(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

}  // namespace

SqliteStore::SqliteStore() = default;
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
  try {
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 kBusyTimeoutMs);
    db->exec("PRAGMA journal_mode=WAL");
    db->exec(kSchema);
    db_ = std::move(db);
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
  return std::nullopt;
}

StoreResult<User> SqliteStore::registerUser(std::string_view username, std::string_view password,
                                            std::string_view nickname) {
  if (username.size() < 2 || password.size() < 4) return failure(Code::InvalidCredentials);
  std::string salt = generateSalt();
  User user;
  user.username = std::string(username);
  user.nickname = std::string(nickname.empty() ? username : nickname);

  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement insert(
        db, "INSERT INTO users (username, password_hash, salt, nickname) VALUES (?, ?, ?, ?)");
    insert.bind(1, user.username);
    insert.bind(2, hashPassword(password, salt));
    insert.bind(3, salt);
    insert.bind(4, user.nickname);
    insert.exec();
    user.id = db.getLastInsertRowid();
  } catch (const std::exception& e) {
    if (isUsernameTaken(e)) return failure(Code::UsernameTaken);
    return databaseFailure(e);
  }
  return user;
}

StoreResult<LoginResult> SqliteStore::login(std::string_view username, std::string_view password) {
  std::lock_guard lock(mutex_);
  LoginResult result;
  result.user.username = std::string(username);
  std::string storedHash;
  std::string salt;
  try {
    SQLite::Database& db = open();
    SQLite::Statement select(
        db, "SELECT id, password_hash, salt, nickname, bio, avatar FROM users WHERE username = ?");
    select.bind(1, result.user.username);
    if (!select.executeStep()) return failure(Code::UserNotFound);
    result.user.id = select.getColumn(0).getInt64();
    storedHash = text(select.getColumn(1));
    salt = text(select.getColumn(2));
    result.user.nickname = text(select.getColumn(3));
    result.user.bio = text(select.getColumn(4));
    result.user.avatar = text(select.getColumn(5));
  } catch (const std::exception& e) {
    return failure(Code::UserNotFound, e.what());
  }
  if (!util::constantTimeEqual(hashPassword(password, salt), storedHash)) {
    return failure(Code::WrongPassword);
  }

  SQLite::Database& db = *db_;  // the lookup above proved it open
  // The login time is bookkeeping: failing to record it does not stop a login.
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
  return result;
}

StoreResult<User> SqliteStore::validateToken(std::string_view token) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement select(db, "SELECT user_id, username, nickname FROM sessions WHERE token = ?");
    select.bind(1, tokenKey(token));
    if (!select.executeStep()) return failure(Code::InvalidToken);
    User user;
    user.id = select.getColumn(0).getInt64();
    user.username = text(select.getColumn(1));
    user.nickname = text(select.getColumn(2));
    return user;
  } catch (const std::exception& e) {
    return failure(Code::InvalidToken, e.what());
  }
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
    return failure(Code::UserNotFound, e.what());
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
        db, "SELECT id,username,nickname,bio,avatar,created_at,last_login FROM users ORDER BY id DESC");
    std::vector<UserListRow> rows;
    while (select.executeStep()) {
      UserListRow row;
      row.user.id = select.getColumn(0).getInt64();
      row.user.username = text(select.getColumn(1));
      row.user.nickname = text(select.getColumn(2));
      row.user.bio = text(select.getColumn(3));
      row.user.avatar = text(select.getColumn(4));
      row.createdAt = optionalText(select.getColumn(5));
      row.lastLogin = optionalText(select.getColumn(6));
      rows.push_back(std::move(row));
    }
    return rows;
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
}

MaybeStoreError SqliteStore::deleteUser(std::int64_t userId) {
  std::lock_guard lock(mutex_);
  // Foreign keys are not enforced, so the sessions are removed here, first.
  // If that fails the user stays: a deleted user whose tokens still validate
  // would be worse than a deletion the administrator has to repeat.
  try {
    SQLite::Statement sessions(open(), "DELETE FROM sessions WHERE user_id=?");
    sessions.bind(1, userId);
    sessions.exec();
    SQLite::Statement user(open(), "DELETE FROM users WHERE id=?");
    user.bind(1, userId);
    user.exec();
  } catch (const std::exception& e) {
    return databaseFailure(e);
  }
  return std::nullopt;
}

}  // namespace quorlane::db
