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
// exceptions; each operation reports them as a StoreError, and the callers
// choose what players are told.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/user.hpp"
#include "util/error.hpp"

namespace SQLite {
class Database;
}

namespace quorlane::db {

// Why a store call failed. A lookup (a password login's user, a token, a
// profile) that the database cannot answer reports the record as missing,
// with the database's text as detail, so that whoever asked is told what a
// missing record would tell them; any other failure of the database is
// DatabaseFailure.
struct StoreError {
  enum class Code {
    // Username under 2 bytes or password under 4 bytes of UTF-8.
    InvalidCredentials,
    UsernameTaken,
    UserNotFound,
    WrongPassword,
    InvalidToken,
    // The database refused or could not run a statement.
    DatabaseFailure,
  };

  Code code;
  // The database's own text whenever it failed behind the code, empty
  // otherwise. For the log: it may name tables, files and columns.
  std::string detail;
};

template <class T>
using StoreResult = util::Result<T, StoreError>;
using MaybeStoreError = std::optional<StoreError>;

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
  // creates the tables when absent. Errors are the database's own text, for
  // the operator starting the server.
  util::MaybeError init(const std::string& path);

  // Errors: InvalidCredentials; UsernameTaken only when the name is already
  // in use; DatabaseFailure for any other failure to insert (a full disk, a
  // locked or damaged file), which says nothing about the name. An empty
  // nickname becomes the username. The user has empty bio and avatar.
  StoreResult<User> registerUser(std::string_view username, std::string_view password,
                                 std::string_view nickname);

  // Opens a new session; earlier sessions stay valid. Errors: UserNotFound,
  // WrongPassword, or DatabaseFailure when the session cannot be written (a
  // token that would never validate is worse than a failed login).
  StoreResult<LoginResult> login(std::string_view username, std::string_view password);

  // The user as the session recorded them at login (nickname of that time,
  // empty bio and avatar). Error: InvalidToken.
  StoreResult<User> validateToken(std::string_view token);

  // Sessions keep the nickname they were opened with. True when the
  // account's row was written, false when no account has that ID (deleted
  // while its owner stayed connected). Error: DatabaseFailure.
  StoreResult<bool> updateProfile(std::int64_t userId, std::string_view nickname, std::string_view bio,
                                  std::string_view avatar);

  // Error: UserNotFound.
  StoreResult<User> getProfile(std::string_view username);

  // For the administrators; errors are DatabaseFailure.
  StoreResult<std::int64_t> countUsers();
  // The cheapest query there is, for health checks: true when the database
  // answers; errors are DatabaseFailure.
  StoreResult<bool> answers();
  // Newest user first.
  StoreResult<std::vector<UserListRow>> listUsers();
  // Removes the user's sessions, then the user (not when the sessions could
  // not be removed). An unknown ID is no error.
  MaybeStoreError deleteUser(std::int64_t userId);

 private:
  SQLite::Database& open();

  std::mutex mutex_;
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace quorlane::db
