#pragma once
// The account store in one SQLite file beside the server: the default, and
// all a single server needs.
//
// One connection serves every caller, serialised by one mutex: a single
// SQLite connection runs one statement at a time anyway, and the lock also
// keeps a statement together with what is read back from the connection
// right after it (the new row's ID, the error text). Password hashes are
// computed outside the lock: one takes tens of milliseconds, and every
// other call would wait behind it.

#include <memory>
#include <mutex>
#include <string>

#include "db/account_policy.hpp"
#include "db/credentials.hpp"
#include "db/store.hpp"

namespace SQLite {
class Database;
}

namespace quorlane::db {

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(AccountPolicy policy = {});
  ~SqliteStore() override;

  // Opens (creating when missing) the database file at `path`, first making
  // its directory and any missing parent with mode 0755 (a failure there is
  // left for the open to report). The file and its journal files are
  // readable by the server's user alone (mode 0600), also when they were
  // made more open before. Sets WAL journalling and a busy timeout, creates
  // the tables when absent and adds the columns older files lack. Errors are the database's own text, for
  // the operator starting the server. Before a successful init every call
  // fails as on a broken database.
  util::MaybeError init(const std::string& path);

  StoreResult<User> registerUser(std::string_view username, std::string_view password,
                                 std::string_view nickname) override;
  StoreResult<LoginResult> login(std::string_view username, std::string_view password) override;
  StoreResult<User> validateToken(std::string_view token) override;
  StoreResult<bool> logout(std::string_view token) override;
  MaybeStoreError changePassword(std::int64_t userId, std::string_view oldPassword,
                                 std::string_view newPassword, std::string_view keptToken) override;
  StoreResult<bool> updateProfile(std::int64_t userId, std::string_view nickname, std::string_view bio,
                                  std::string_view avatar) override;
  StoreResult<User> getProfile(std::string_view username) override;
  StoreResult<std::int64_t> countUsers() override;
  StoreResult<bool> answers() override;
  StoreResult<std::vector<UserListRow>> listUsers() override;
  StoreResult<std::optional<std::string>> deleteUser(std::int64_t userId) override;
  StoreResult<UserPage> findUsers(const UserQuery& query) override;
  StoreResult<std::optional<std::string>> setBanned(std::int64_t userId, bool banned) override;
  MaybeStoreError recordAudit(const AuditEntry& entry) override;
  StoreResult<AuditPage> listAudit(std::int64_t page, std::int64_t size) override;

 private:
  SQLite::Database& open();
  // With the lock held: the account's expired sessions and those beyond
  // the policy's number go, oldest first.
  void boundSessions(SQLite::Database& db, std::int64_t userId);

  const AccountPolicy policy_;
  const PasswordHasher hasher_;
  std::mutex mutex_;
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace quorlane::db
