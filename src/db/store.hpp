#pragma once
// The account store: users and their login sessions.
//
// One Store is shared by every caller. It has two engines behind this one
// interface: SQLite, a file beside the server (sqlite_store.hpp), and
// PostgreSQL, a database server that several servers can share
// (postgres_store.hpp); open_store.hpp picks one from the settings. Both keep
// the same tables, hash passwords and write times the same way, and answer
// every call with the same codes.
//
// All calls are synchronous and may block on disk or on the network (run
// them off the network threads, see executor.hpp); any number of threads
// may call at once. Every value reaches SQL as a bound parameter. Failures
// never escape as exceptions; each operation reports them as a StoreError,
// and the callers choose what players are told.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/admin_rows.hpp"
#include "db/user.hpp"
#include "util/error.hpp"

namespace quorlane::db {

// Why a store call failed. A record that is not there (a user, a token)
// has its own code; a database that cannot answer is DatabaseFailure, also
// for a lookup, so that nobody is told an account or a session is gone
// while it may well be there.
struct StoreError {
  enum class Code {
    // Username under 2 bytes or password under 4 bytes of UTF-8.
    InvalidCredentials,
    UsernameTaken,
    UserNotFound,
    WrongPassword,
    InvalidToken,
    // The administrators banned the account: a right password or a valid
    // token of it still logs nobody in.
    Banned,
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
  Store() = default;
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Errors: InvalidCredentials; UsernameTaken only when the name is already
  // in use; DatabaseFailure for any other failure to insert (a full disk, a
  // locked or damaged file, a lost connection), which says nothing about the
  // name. An empty nickname becomes the username. The user has empty bio and
  // avatar.
  virtual StoreResult<User> registerUser(std::string_view username, std::string_view password,
                                         std::string_view nickname) = 0;

  // Opens a new session; earlier sessions stay valid up to the policy's
  // number per account, beyond which the oldest are removed. A row still
  // holding the old password hash is rewritten with the current one.
  // Errors: UserNotFound, WrongPassword, Banned (only once the password
  // matched, so that a guess learns nothing of it), or DatabaseFailure when the user
  // cannot be read or the session cannot be written (a token that would
  // never validate is worse than a failed login).
  virtual StoreResult<LoginResult> login(std::string_view username, std::string_view password) = 0;

  // The user as the session recorded them at login (nickname of that time,
  // empty bio and avatar). Errors: InvalidToken for no such session or one
  // past the policy's maximum age (which is then removed); Banned for a
  // session of a banned account (kept, for an unban); DatabaseFailure
  // when the sessions cannot be read.
  virtual StoreResult<User> validateToken(std::string_view token) = 0;

  // Ends the token's session. True when it had one, false when the token
  // named none. Error: DatabaseFailure.
  virtual StoreResult<bool> logout(std::string_view token) = 0;

  // Checks the old password, stores the new one and ends every session of
  // the account but the kept token's (none when it names no session of
  // this account). The new password's rules are the caller's; the store
  // only refuses one under 4 bytes. Errors: InvalidCredentials, UserNotFound
  // (the account is gone), WrongPassword, DatabaseFailure.
  virtual MaybeStoreError changePassword(std::int64_t userId, std::string_view oldPassword,
                                         std::string_view newPassword, std::string_view keptToken) = 0;

  // Sessions keep the nickname they were opened with. True when the
  // account's row was written, false when no account has that ID (deleted
  // while its owner stayed connected). Error: DatabaseFailure.
  virtual StoreResult<bool> updateProfile(std::int64_t userId, std::string_view nickname,
                                          std::string_view bio, std::string_view avatar) = 0;

  // Errors: UserNotFound, DatabaseFailure.
  virtual StoreResult<User> getProfile(std::string_view username) = 0;

  // For the administrators; errors are DatabaseFailure.
  virtual StoreResult<std::int64_t> countUsers() = 0;
  // The cheapest query there is, for health checks: true when the database
  // answers; errors are DatabaseFailure.
  virtual StoreResult<bool> answers() = 0;
  // Newest user first.
  virtual StoreResult<std::vector<UserListRow>> listUsers() = 0;
  // Removes the user's sessions, then the user (not when the sessions could
  // not be removed). The removed account's username, or nothing for an
  // unknown ID, which is no error.
  virtual StoreResult<std::optional<std::string>> deleteUser(std::int64_t userId) = 0;
  // One page of the users the query matches, and how many match.
  virtual StoreResult<UserPage> findUsers(const UserQuery& query) = 0;
  // Bans or unbans the account; its sessions stay, refused while it is
  // banned. The account's username, or nothing for an unknown ID.
  virtual StoreResult<std::optional<std::string>> setBanned(std::int64_t userId, bool banned) = 0;
  // Appends the entry (its id and time are the store's). Error:
  // DatabaseFailure.
  virtual MaybeStoreError recordAudit(const AuditEntry& entry) = 0;
  // One page of the record, newest first (page from 1).
  virtual StoreResult<AuditPage> listAudit(std::int64_t page, std::int64_t size) = 0;
};

}  // namespace quorlane::db
