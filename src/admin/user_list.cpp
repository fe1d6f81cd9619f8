#include "admin/user_list.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "admin/query_params.hpp"
#include "db/stored_time.hpp"
#include "db/user_query.hpp"

namespace quorlane::admin {
namespace {

struct SortName {
  const char* name;
  db::UserSort sort;
};

constexpr std::array<SortName, 4> kSorts = {{
    {"id_desc", db::UserSort::NewestFirst},
    {"id", db::UserSort::OldestFirst},
    {"username", db::UserSort::Username},
    {"last_login", db::UserSort::LastLogin},
}};

util::Json timeValue(const std::optional<std::string>& stored) {
  if (!stored) return nullptr;
  return db::storedTimeToRfc3339(*stored);
}

}  // namespace

const char* sortName(db::UserSort sort) {
  for (const auto& s : kSorts) {
    if (s.sort == sort) return s.name;
  }
  return kSorts[0].name;
}

util::Result<std::optional<db::UserQuery>> userQueryOf(const std::string& query) {
  auto search = queryParam(query, "q");
  auto sort = queryParam(query, "sort");
  const bool paged = queryParam(query, "page") || queryParam(query, "size");
  if (!search && !sort && !paged) return std::optional<db::UserQuery>();
  db::UserQuery q;
  q.search = search.value_or("");
  q.page = std::max<std::int64_t>(queryNumber(query, "page", 1), 1);
  q.size = db::pageSize(queryNumber(query, "size", 50));
  if (sort && !sort->empty()) {
    auto it = std::find_if(kSorts.begin(), kSorts.end(), [&](const SortName& s) { return *sort == s.name; });
    if (it == kSorts.end()) return util::makeError("unknown sort");
    q.sort = it->sort;
  }
  return std::optional<db::UserQuery>(std::move(q));
}

util::Json userRows(const std::vector<db::UserListRow>& rows, const std::unordered_set<std::string>& online) {
  util::Json list = util::Json::array();
  for (const auto& row : rows) {
    list.push_back({{"id", row.user.id},
                    {"username", row.user.username},
                    {"nickname", row.user.nickname},
                    {"bio", row.user.bio},
                    {"avatar", row.user.avatar},
                    {"created_at", timeValue(row.createdAt)},
                    {"last_login", timeValue(row.lastLogin)},
                    {"banned", row.banned},
                    {"online", online.contains(row.user.username)}});
  }
  return list;
}

}  // namespace quorlane::admin
