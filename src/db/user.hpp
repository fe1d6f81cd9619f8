#pragma once
// The records the account store hands out.

#include <cstdint>
#include <optional>
#include <string>

namespace quorlane::db {

// An account's public record.
struct User {
  std::int64_t id = 0;
  std::string username;
  std::string nickname;
  std::string bio;
  std::string avatar;
};

// One row of the administrators' user list. The two times are the texts as
// stored (see stored_time.hpp to present them); nullopt where the column is
// NULL, as `last_login` is until the first password login.
struct UserListRow {
  User user;
  std::optional<std::string> createdAt;
  std::optional<std::string> lastLogin;
  // Password and token logins of a banned account are refused.
  bool banned = false;
};

}  // namespace quorlane::db
