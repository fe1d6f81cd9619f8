// The PostgreSQL store's answers to the administrators: the searched user
// list, bans and the record of the operators' actions.

#include <chrono>
#include <string>

#include "db/postgres_store.hpp"
#include "db/stored_time.hpp"
#include "db/user_query.hpp"

namespace quorlane::db {
namespace {

using pg::Retry;

StoreError adminFailure(std::string detail) {
  return StoreError{StoreError::Code::DatabaseFailure, std::move(detail)};
}

// ILIKE: Latin letters in either case, as SQLite's LIKE.
constexpr const char* kPostgresUserFilter =
    " FROM users WHERE ($1 = '' OR username ILIKE $2 ESCAPE '\\' OR nickname ILIKE $2 ESCAPE '\\')";

}  // namespace

StoreResult<UserPage> PostgresStore::findUsers(const UserQuery& query) {
  auto lease = pool_.lease();
  if (!lease) return adminFailure(lease.error().message);
  pg::Connection& conn = **lease;
  const std::string pattern = containsPattern(query.search);
  const std::string countSql = std::string("SELECT COUNT(*)") + kPostgresUserFilter;
  pg::Outcome count =
      conn.run(countSql.c_str(), {pg::text(query.search), pg::text(pattern)}, Retry::IfConnectionLost);
  if (!count.ok()) return adminFailure(count.error());
  const std::string selectSql =
      std::string("SELECT id, username, nickname, bio, avatar, created_at, last_login, banned") +
      kPostgresUserFilter + " ORDER BY " + userOrder(query.sort) + " LIMIT $3 OFFSET $4";
  pg::Outcome found = conn.run(selectSql.c_str(),
                               {pg::text(query.search), pg::text(pattern), pg::bigint(pageSize(query.size)),
                                pg::bigint(pageOffset(query.page, query.size))},
                               Retry::IfConnectionLost);
  if (!found.ok()) return adminFailure(found.error());
  UserPage page;
  page.total = count.integer(0, 0);
  page.rows.reserve(static_cast<std::size_t>(found.rows()));
  for (int i = 0; i < found.rows(); ++i) {
    UserListRow row;
    row.user.id = found.integer(i, 0);
    row.user.username = found.text(i, 1);
    row.user.nickname = found.text(i, 2);
    row.user.bio = found.text(i, 3);
    row.user.avatar = found.text(i, 4);
    row.createdAt = found.optionalText(i, 5);
    row.lastLogin = found.optionalText(i, 6);
    row.banned = found.text(i, 7) == "t";
    page.rows.push_back(std::move(row));
  }
  return page;
}

StoreResult<std::optional<std::string>> PostgresStore::setBanned(std::int64_t userId, bool banned) {
  auto lease = pool_.lease();
  if (!lease) return adminFailure(lease.error().message);
  pg::Outcome update =
      (*lease)->run("UPDATE users SET banned = ($1 <> 0) WHERE id = $2 RETURNING username",
                    {pg::bigint(banned ? 1 : 0), pg::bigint(userId)}, Retry::IfConnectionLost);
  if (!update.ok()) return adminFailure(update.error());
  std::optional<std::string> username;
  if (update.rows() == 1) username = update.text(0, 0);
  return username;
}

MaybeStoreError PostgresStore::recordAudit(const AuditEntry& entry) {
  auto lease = pool_.lease();
  if (!lease) return adminFailure(lease.error().message);
  // Not repeated after a lost connection: an entry twice would say the
  // operator did it twice.
  pg::Outcome insert = (*lease)->run(
      "INSERT INTO admin_audit (at, address, action, target, detail) VALUES ($1, $2, $3, $4, $5)",
      {pg::text(databaseTime(std::chrono::system_clock::now())), pg::text(entry.address),
       pg::text(entry.action), pg::text(entry.target), pg::text(entry.detail)},
      Retry::Never);
  if (!insert.ok()) return adminFailure(insert.error());
  return std::nullopt;
}

StoreResult<AuditPage> PostgresStore::listAudit(std::int64_t page, std::int64_t size) {
  auto lease = pool_.lease();
  if (!lease) return adminFailure(lease.error().message);
  pg::Connection& conn = **lease;
  pg::Outcome count = conn.run("SELECT COUNT(*) FROM admin_audit", {}, Retry::IfConnectionLost);
  if (!count.ok()) return adminFailure(count.error());
  pg::Outcome found = conn.run(
      "SELECT id, at, address, action, target, detail FROM admin_audit ORDER BY id DESC LIMIT $1 OFFSET $2",
      {pg::bigint(pageSize(size)), pg::bigint(pageOffset(page, size))}, Retry::IfConnectionLost);
  if (!found.ok()) return adminFailure(found.error());
  AuditPage out;
  out.total = count.integer(0, 0);
  for (int i = 0; i < found.rows(); ++i) {
    out.entries.push_back(AuditEntry{found.integer(i, 0), found.text(i, 1), found.text(i, 2),
                                     found.text(i, 3), found.text(i, 4), found.text(i, 5)});
  }
  return out;
}

}  // namespace quorlane::db
