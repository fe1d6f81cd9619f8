#pragma once
// The parts of the user list's SQL that both engines share. Internal to the
// stores.

#include <cstdint>
#include <string>

#include "db/admin_rows.hpp"

namespace quorlane::db {

// The ORDER BY clause of a sort: fixed texts only.
const char* userOrder(UserSort sort);

// The LIKE pattern that finds `search` anywhere, its %, _ and \ escaped
// with \ (the statements say ESCAPE '\').
std::string containsPattern(const std::string& search);

// The page and size a query may ask for: page from 1, size 1 to kMaxPageSize.
inline constexpr std::int64_t kMaxPageSize = 500;
std::int64_t pageSize(std::int64_t size);
// Rows to skip before the page; saturates instead of overflowing.
std::int64_t pageOffset(std::int64_t page, std::int64_t size);

}  // namespace quorlane::db
