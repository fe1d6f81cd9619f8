#pragma once
// The account store: users and their login sessions in one SQLite file.
//
// One Store owns the process's single database handle and is shared by every
// caller. All calls are synchronous and may block on disk (run them off the
// network threads, see executor.hpp). They are serialised by one mutex: a
// single SQLite connection runs one statement at a time anyway, and the lock
// also keeps a statement together with what is read back from the connection
// right after it (the new row's ID, the error text).
//
// Every value reaches SQL as a bound parameter. Failures never escape as
// exceptions; each operation turns them into the texts shown to players.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/user.hpp"
#include "util/error.hpp"

namespace SQLite {
class Database;
}

namespace quorlane::db {

struct LoginResult {
  std::string token;
  User user;
};

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens (creating when missing) the database file at `path`, first making
  // its directory and any missing parent with mode 0755 (a failure there is
  // left for the open to report). Sets WAL journalling and a busy timeout and
  // creates the tables when absent. Errors are the database's own text.
  util::MaybeError Init(const std::string& path);

  // Errors: "用户名至少2位，密码至少4位" (username under 2 bytes or password
  // under 4 bytes of UTF-8), "用户名已存在" (any failure to insert). An empty
  // nickname becomes the username. The user has empty bio and avatar.
  util::Result<User> Register(std::string_view username, std::string_view password,
                              std::string_view nickname);

  // Opens a new session; earlier sessions stay valid. Errors: "用户不存在",
  // "密码错误", or the database's text when the session cannot be written
  // (a token that would never validate is worse than a failed login).
  util::Result<LoginResult> Login(std::string_view username, std::string_view password);

  // The user as the session recorded them at login (nickname of that time,
  // empty bio and avatar). Error: "无效的令牌".
  util::Result<User> ValidateToken(std::string_view token);

  // Sessions keep the nickname they were opened with. True when the
  // account's row was written, false when no account has that ID (deleted
  // while its owner stayed connected); errors are the database's own.
  util::Result<bool> UpdateProfile(std::int64_t userId, std::string_view nickname,
                                   std::string_view bio, std::string_view avatar);

  // Error: "用户不存在".
  util::Result<User> GetProfile(std::string_view username);

  // For the administrators.
  util::Result<std::int64_t> CountUsers();
  // Newest user first.
  util::Result<std::vector<UserListRow>> ListUsers();
  // Removes the user's sessions, then the user (not when the sessions could
  // not be removed). An unknown ID is no error.
  util::MaybeError DeleteUser(std::int64_t userId);

 private:
  SQLite::Database& open();

  std::mutex mutex_;
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace quorlane::db
