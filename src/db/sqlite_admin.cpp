// The SQLite store's answers to the administrators: the searched user
// list, bans and the record of the operators' actions.

#include <chrono>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "db/sqlite_columns.hpp"
#include "db/sqlite_store.hpp"
#include "db/stored_time.hpp"
#include "db/user_query.hpp"

namespace quorlane::db {
namespace {

StoreError adminStoreFailure(const std::exception& e) {
  return StoreError{StoreError::Code::DatabaseFailure, e.what()};
}

// SQLite's LIKE already ignores the case of Latin letters.
constexpr const char* kSqliteUserFilter =
    " FROM users WHERE (?1 = '' OR username LIKE ?2 ESCAPE '\\' OR nickname LIKE ?2 ESCAPE '\\')";

}  // namespace

StoreResult<UserPage> SqliteStore::findUsers(const UserQuery& query) {
  const std::string pattern = containsPattern(query.search);
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    UserPage page;
    SQLite::Statement count(db, std::string("SELECT COUNT(*)") + kSqliteUserFilter);
    count.bind(1, query.search);
    count.bind(2, pattern);
    count.executeStep();
    page.total = count.getColumn(0).getInt64();
    SQLite::Statement select(
        db, std::string("SELECT id,username,nickname,bio,avatar,created_at,last_login,banned") +
                kSqliteUserFilter + " ORDER BY " + userOrder(query.sort) + " LIMIT ?3 OFFSET ?4");
    select.bind(1, query.search);
    select.bind(2, pattern);
    select.bind(3, pageSize(query.size));
    select.bind(4, pageOffset(query.page, query.size));
    while (select.executeStep()) {
      page.rows.push_back(userListRow(select));
    }
    return page;
  } catch (const std::exception& e) {
    return adminStoreFailure(e);
  }
}

StoreResult<std::optional<std::string>> SqliteStore::setBanned(std::int64_t userId, bool banned) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Statement update(open(), "UPDATE users SET banned = ? WHERE id = ? RETURNING username");
    update.bind(1, banned ? 1 : 0);
    update.bind(2, userId);
    std::optional<std::string> username;
    if (update.executeStep()) username = text(update.getColumn(0));
    return username;
  } catch (const std::exception& e) {
    return adminStoreFailure(e);
  }
}

MaybeStoreError SqliteStore::recordAudit(const AuditEntry& entry) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Statement insert(
        open(), "INSERT INTO admin_audit (at, address, action, target, detail) VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, databaseTime(std::chrono::system_clock::now()));
    insert.bind(2, entry.address);
    insert.bind(3, entry.action);
    insert.bind(4, entry.target);
    insert.bind(5, entry.detail);
    insert.exec();
  } catch (const std::exception& e) {
    return adminStoreFailure(e);
  }
  return std::nullopt;
}

StoreResult<AuditPage> SqliteStore::listAudit(std::int64_t page, std::int64_t size) {
  std::lock_guard lock(mutex_);
  try {
    SQLite::Database& db = open();
    AuditPage out;
    SQLite::Statement count(db, "SELECT COUNT(*) FROM admin_audit");
    count.executeStep();
    out.total = count.getColumn(0).getInt64();
    SQLite::Statement select(
        db,
        "SELECT id, at, address, action, target, detail FROM admin_audit ORDER BY id DESC LIMIT ? OFFSET ?");
    select.bind(1, pageSize(size));
    select.bind(2, pageOffset(page, size));
    while (select.executeStep()) {
      AuditEntry e;
      e.id = select.getColumn(0).getInt64();
      e.at = text(select.getColumn(1));
      e.address = text(select.getColumn(2));
      e.action = text(select.getColumn(3));
      e.target = text(select.getColumn(4));
      e.detail = text(select.getColumn(5));
      out.entries.push_back(std::move(e));
    }
    return out;
  } catch (const std::exception& e) {
    return adminStoreFailure(e);
  }
}

}  // namespace quorlane::db
