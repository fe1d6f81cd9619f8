#pragma once
// Reading SQLite columns that may hold NULL. Internal to the SQLite store.

#include <optional>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/user.hpp"

namespace quorlane::db {

// NULL reads as empty: bio and avatar are nullable, and a row written by
// another tool may hold NULL anywhere.
inline std::string text(const SQLite::Column& column) {
  return column.isNull() ? std::string() : column.getString();
}

inline std::optional<std::string> optionalText(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

// The columns id, username, nickname, bio, avatar, created_at, last_login,
// banned, in that order: every list of users selects them so.
inline UserListRow userListRow(SQLite::Statement& select) {
  UserListRow row;
  row.user.id = select.getColumn(0).getInt64();
  row.user.username = text(select.getColumn(1));
  row.user.nickname = text(select.getColumn(2));
  row.user.bio = text(select.getColumn(3));
  row.user.avatar = text(select.getColumn(4));
  row.createdAt = optionalText(select.getColumn(5));
  row.lastLogin = optionalText(select.getColumn(6));
  row.banned = select.getColumn(7).getInt() != 0;
  return row;
}

}  // namespace quorlane::db
