#pragma once
// The account store on a PostgreSQL server, which several servers can share.
//
// The tables are those of the SQLite store, in the same texts: the times are
// stored as the same text forms, so every reader of them works unchanged.
// Calls run on their caller's thread with a connection of its own from a
// small pool; a connection that was lost (the database restarted, a proxy
// dropped it) is made again at its next use instead of failing forever.

#include <cstddef>
#include <string>

#include "db/account_policy.hpp"
#include "db/credentials.hpp"
#include "db/pg_connection.hpp"
#include "db/store.hpp"

namespace quorlane::db {

class PostgresStore final : public Store {
 public:
  // Up to `connections` calls run at once; more wait for a connection.
  explicit PostgresStore(std::string url, AccountPolicy policy = {}, std::size_t connections = 4);

  // Connects, creates the tables when absent and adds the columns older
  // databases lack. The error is the server's
  // text (libpq never repeats the URL's password in it), for the operator
  // starting the server.
  util::MaybeError init();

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
  // The account's expired sessions and those beyond the policy's number
  // go, oldest first.
  void boundSessions(pg::Connection& conn, std::int64_t userId);

  const AccountPolicy policy_;
  const PasswordHasher hasher_;
  pg::Pool pool_;
};

}  // namespace quorlane::db
