#pragma once
// What the administrators ask of the store beyond the players' accounts: a
// searched, paged user list and the record of what the operators did.

#include <cstdint>
#include <string>
#include <vector>

#include "db/user.hpp"

namespace quorlane::db {

// The orders the user list can be asked for. Each names one fixed ORDER BY
// of the store's own, so nothing a caller sends ever reaches the SQL text.
enum class UserSort {
  NewestFirst,  // by id, highest first: the list's order without parameters
  OldestFirst,
  Username,
  LastLogin,  // most recent first, never logged in last
};

struct UserQuery {
  // Matched anywhere in the username or the nickname, Latin letters in
  // either case; empty matches everyone.
  std::string search;
  // From 1; rows (page-1)*size+1 to page*size of the whole ordered list.
  std::int64_t page = 1;
  std::int64_t size = 50;
  UserSort sort = UserSort::NewestFirst;
};

struct UserPage {
  std::vector<UserListRow> rows;
  // How many users the search matches, on every page.
  std::int64_t total = 0;
};

// One thing an operator did. `at` is the database's UTC form (see
// stored_time.hpp), written by the store; nothing secret goes in: the
// action, the operator's address, what it was done to and a free note.
struct AuditEntry {
  std::int64_t id = 0;
  std::string at;
  std::string address;
  std::string action;
  std::string target;
  std::string detail;
};

struct AuditPage {
  // Newest first.
  std::vector<AuditEntry> entries;
  std::int64_t total = 0;
};

}  // namespace quorlane::db
