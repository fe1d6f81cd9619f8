#pragma once
// The administrators' user list: what its query asks for and how its rows
// are written.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/admin_rows.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorlane::admin {

// The list's query from a request's query string: nothing when it names
// none of q, page, size and sort (the whole list is wanted, as ever); an
// error for a sort outside the list's own names ("id_desc", "id",
// "username", "last_login"). page from 1, size 1 to 500 (default 50).
util::Result<std::optional<db::UserQuery>> userQueryOf(const std::string& query);

// The name a sort goes by in the query.
const char* sortName(db::UserSort sort);

// The rows as JSON: id, username, nickname, bio, avatar, created_at and
// last_login (RFC 3339, or null), banned, and online (the username is among
// `online`).
util::Json userRows(const std::vector<db::UserListRow>& rows, const std::unordered_set<std::string>& online);

}  // namespace quorlane::admin
