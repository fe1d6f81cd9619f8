/*
 * Keeps user accounts and their login sessions in one SQLite file, reached through a single
 * connection that all callers share. Init opens the file and creates the tables, and has to
 * succeed before the other operations can do anything but fail. Each operation takes the same
 * mutex, gets the connection from open(), runs prepared statements and turns exceptions into error
 * values. Login links the two tables: it checks the password against users and copies the name and
 * nickname into a new sessions row, which ValidateToken later reads on its own.
 */
#include "db/store.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

#include "db/credentials.hpp"
#include "db/stored_time.hpp"
#include "util/crypto.hpp"

namespace quorlane::db {
namespace {

// How long SQLite retries on a lock held by another connection before it reports the database as
// busy. The store's mutex is held meanwhile, so one blocked statement can hold up the other
// callers for these five seconds.
constexpr int kBusyTimeoutMs = 5000;

// Run at each Init. IF NOT EXISTS leaves existing tables as they are, so a column added here does
// not reach a file that already has the table. AUTOINCREMENT keeps the ID of a deleted user from
// being given to a new one.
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

const std::string kBadLengths = "用户名至少2位，密码至少4位";
const std::string kUsernameTaken = "用户名已存在";
const std::string kNoSuchUser = "用户不存在";
const std::string kWrongPassword = "密码错误";
const std::string kInvalidToken = "无效的令牌";

// Each missing directory on the way to `dir` is made with mode 0755 (less the
// umask). Failures are not reported: opening the file will say what is wrong.
void makeDirectories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& element : dir) {
    // Grows one element at a time: "data/db" gives "data", then "data/db". A directory that
    // already exists just makes mkdir fail, which is ignored.
    partial /= element;
    // In "/var/lib" the first element is "/" itself, which needs no making.
    if (partial == partial.root_path()) continue;
    ::mkdir(partial.c_str(), 0755);
  }
}

// NULL reads as empty: bio and avatar are nullable, and a row written by
// another tool may hold NULL there.
std::string text(const SQLite::Column& column) {
  return column.isNull() ? std::string() : column.getString();
}

// Keeps NULL apart from empty text, which text() does not: last_login stays NULL until a login
// time is first recorded.
std::optional<std::string> optionalText(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

}  // namespace

Store::Store() = default;
Store::~Store() = default;

// Called with the lock held. Before a successful Init every statement fails
// the way a broken database would, and each operation answers accordingly.
SQLite::Database& Store::open() {
  // Throws rather than returning an error, so call it inside the try block that turns exceptions
  // into the operation's own answer.
  if (!db_) throw std::runtime_error("database is not open");
  return *db_;
}

util::MaybeError Store::Init(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto parent = std::filesystem::path(path).parent_path();
  // A bare file name such as "users.db" has no parent part, so there is nothing to make.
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

util::Result<User> Store::Register(std::string_view username, std::string_view password,
                                   std::string_view nickname) {
  // Lengths count bytes, not characters: a single Chinese character takes three bytes in UTF-8 and
  // passes as a username, while "abc" is too short for a password.
  if (username.size() < 2 || password.size() < 4) return util::makeError(kBadLengths);
  std::string salt = generateSalt();
  User user;
  user.Username = std::string(username);
  user.Nickname = std::string(nickname.empty() ? username : nickname);

  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    // No query looks for the name beforehand: the UNIQUE constraint decides within the insert
    // itself, so two registrations cannot both find the name free.
    SQLite::Statement insert(db, "INSERT INTO users (username, password_hash, salt, nickname) VALUES (?, ?, ?, ?)");
    insert.bind(1, user.Username);
    insert.bind(2, hashPassword(password, salt));
    insert.bind(3, salt);
    insert.bind(4, user.Nickname);
    insert.exec();
    // The id column is an INTEGER PRIMARY KEY and thus an alias of the rowid, so this is the new
    // user's ID.
    user.ID = db.getLastInsertRowid();
  } catch (const std::exception&) {
    return util::makeError(kUsernameTaken);
  }
  return user;
}

util::Result<LoginResult> Store::Login(std::string_view username, std::string_view password) {
  std::lock_guard lock(mutex_);
  LoginResult result;
  result.user.Username = std::string(username);
  std::string storedHash;
  std::string salt;
  try {
    SQLite::Database& db = open();
    // The statement ends with this try block, so its read is finished before the writes further
    // down begin.
    SQLite::Statement select(db, "SELECT id, password_hash, salt, nickname, bio, avatar FROM users WHERE username = ?");
    select.bind(1, result.user.Username);
    if (!select.executeStep()) return util::makeError(kNoSuchUser);
    result.user.ID = select.getColumn(0).getInt64();
    storedHash = text(select.getColumn(1));
    salt = text(select.getColumn(2));
    result.user.Nickname = text(select.getColumn(3));
    result.user.Bio = text(select.getColumn(4));
    result.user.Avatar = text(select.getColumn(5));
  } catch (const std::exception&) {
    return util::makeError(kNoSuchUser);
  }
  // The given password is hashed with the stored salt and the hashes are compared in constant
  // time, so the duration does not show how much of them matched.
  if (!util::constantTimeEqual(hashPassword(password, salt), storedHash)) {
    return util::makeError(kWrongPassword);
  }

  SQLite::Database& db = *db_;  // the lookup above proved it open
  // The login time is bookkeeping: failing to record it does not stop a login.
  try {
    SQLite::Statement stamp(db, "UPDATE users SET last_login = ? WHERE id = ?");
    stamp.bind(1, loginTimeNow());
    stamp.bind(2, result.user.ID);
    stamp.exec();
  } catch (const std::exception&) {
  }

  result.token = generateToken();
  try {
    SQLite::Statement session(
        db, "INSERT OR REPLACE INTO sessions (token, user_id, username, nickname) VALUES (?, ?, ?, ?)");
    // The table holds tokenKey of the token, and the token itself goes only to the caller.
    // ValidateToken must derive its key in the same way, or no session would be found.
    session.bind(1, tokenKey(result.token));
    session.bind(2, result.user.ID);
    session.bind(3, result.user.Username);
    session.bind(4, result.user.Nickname);
    session.exec();
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
  return result;
}

// The session row alone decides, and users is not consulted. That is why DeleteUser has to clear
// the sessions itself.
util::Result<User> Store::ValidateToken(std::string_view token) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement select(db, "SELECT user_id, username, nickname FROM sessions WHERE token = ?");
    select.bind(1, tokenKey(token));
    if (!select.executeStep()) return util::makeError(kInvalidToken);
    User user;
    user.ID = select.getColumn(0).getInt64();
    user.Username = text(select.getColumn(1));
    user.Nickname = text(select.getColumn(2));
    return user;
  } catch (const std::exception&) {
    return util::makeError(kInvalidToken);
  }
}

util::Result<bool> Store::UpdateProfile(std::int64_t userId, std::string_view nickname,
                                        std::string_view bio, std::string_view avatar) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    // All three columns are overwritten: an empty argument stores empty text and does not keep the
    // old value.
    SQLite::Statement update(db, "UPDATE users SET nickname=?, bio=?, avatar=? WHERE id=?");
    // bind copies its text, so these temporaries may end with the statement they appear in.
    update.bind(1, std::string(nickname));
    update.bind(2, std::string(bio));
    update.bind(3, std::string(avatar));
    update.bind(4, userId);
    // SQLite counts the rows the WHERE matched, also when the new values
    // equal the old: zero means the account is gone.
    return update.exec() > 0;
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
}

util::Result<User> Store::GetProfile(std::string_view username) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    // SQLite compares text case-sensitively by default, so "Anna" and "anna" are different
    // accounts.
    SQLite::Statement select(db, "SELECT id, username, nickname, bio, avatar FROM users WHERE username=?");
    select.bind(1, std::string(username));
    if (!select.executeStep()) return util::makeError(kNoSuchUser);
    User user;
    user.ID = select.getColumn(0).getInt64();
    user.Username = text(select.getColumn(1));
    user.Nickname = text(select.getColumn(2));
    user.Bio = text(select.getColumn(3));
    user.Avatar = text(select.getColumn(4));
    return user;
  } catch (const std::exception&) {
    return util::makeError(kNoSuchUser);
  }
}

util::Result<std::int64_t> Store::CountUsers() {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    SQLite::Statement count(db, "SELECT COUNT(*) FROM users");
    // COUNT(*) gives exactly one row, holding 0 for an empty table, so the step's result needs no
    // check.
    count.executeStep();
    return count.getColumn(0).getInt64();
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
}

util::Result<std::vector<UserListRow>> Store::ListUsers() {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    // The column numbers below follow the order of this list and must change with it. IDs only
    // grow, so descending order puts the newest user first: 3, 2, 1.
    SQLite::Statement select(
        db, "SELECT id,username,nickname,bio,avatar,created_at,last_login FROM users ORDER BY id DESC");
    std::vector<UserListRow> rows;
    // The whole table is read into memory under the lock, so other calls wait until the last row.
    while (select.executeStep()) {
      UserListRow row;
      row.user.ID = select.getColumn(0).getInt64();
      row.user.Username = text(select.getColumn(1));
      row.user.Nickname = text(select.getColumn(2));
      row.user.Bio = text(select.getColumn(3));
      row.user.Avatar = text(select.getColumn(4));
      row.createdAt = optionalText(select.getColumn(5));
      row.lastLogin = optionalText(select.getColumn(6));
      rows.push_back(std::move(row));
    }
    return rows;
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
}

util::MaybeError Store::DeleteUser(std::int64_t userId) {
  std::lock_guard lock(mutex_);
  // Foreign keys are not enforced, so the sessions are removed here, first.
  // If that fails the user stays: a deleted user whose tokens still validate
  // would be worse than a deletion the administrator has to repeat.
  try {
    SQLite::Statement sessions(open(), "DELETE FROM sessions WHERE user_id=?");
    sessions.bind(1, userId);
    sessions.exec();
    // Each DELETE commits by itself. If this one fails, the account remains but its sessions are
    // gone, and the call can simply be repeated, since deleting no rows is not an error.
    SQLite::Statement user(open(), "DELETE FROM users WHERE id=?");
    user.bind(1, userId);
    user.exec();
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
  return std::nullopt;
}

}  // namespace quorlane::db
