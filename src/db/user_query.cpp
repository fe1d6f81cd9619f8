#include "db/user_query.hpp"

#include <algorithm>
#include <limits>

namespace quorlane::db {

const char* userOrder(UserSort sort) {
  switch (sort) {
    case UserSort::NewestFirst:
      return "id DESC";
    case UserSort::OldestFirst:
      return "id ASC";
    case UserSort::Username:
      return "username ASC";
    case UserSort::LastLogin:
      return "last_login DESC NULLS LAST, id DESC";
  }
  return "id DESC";
}

std::string containsPattern(const std::string& search) {
  std::string pattern = "%";
  for (char c : search) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

std::int64_t pageSize(std::int64_t size) { return std::clamp<std::int64_t>(size, 1, kMaxPageSize); }

std::int64_t pageOffset(std::int64_t page, std::int64_t size) {
  const std::int64_t p = std::max<std::int64_t>(page, 1) - 1;
  const std::int64_t s = pageSize(size);
  if (p > std::numeric_limits<std::int64_t>::max() / s) return std::numeric_limits<std::int64_t>::max();
  return p * s;
}

}  // namespace quorlane::db
