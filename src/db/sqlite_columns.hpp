#pragma once
// Reading SQLite columns that may hold NULL. Internal to the SQLite store.

#include <optional>
#include <string>

#include <SQLiteCpp/Column.h>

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

}  // namespace quorlane::db
