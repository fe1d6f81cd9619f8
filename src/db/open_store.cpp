#include "db/open_store.hpp"

#include <vector>

#include "db/postgres_store.hpp"
#include "db/sqlite_store.hpp"

namespace quorlane::db {
namespace {

constexpr std::string_view kMask = "***";

bool isPostgresUrl(std::string_view url) {
  return url.starts_with("postgresql://") || url.starts_with("postgres://");
}

// The spans of `url` that hold a password: the text after the first ':' of
// the user part, and the value of every password= parameter. libpq reads
// both.
std::vector<std::pair<std::size_t, std::size_t>> passwordSpans(std::string_view url) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return spans;
  std::size_t authority = scheme + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authority);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  std::size_t at = url.rfind('@', authorityEnd);
  if (at == std::string_view::npos || at < authority) {
    // A password may hold a raw '/', '?' or '#' that seems to end the
    // authority early: then the user part ends at the last '@' of all.
    // Masking a little too much is better than printing a password.
    at = url.rfind('@');
    if (at != std::string_view::npos && at < authority) at = std::string_view::npos;
  }
  std::size_t hostStart = authority;
  if (at != std::string_view::npos) {
    std::size_t colon = url.find(':', authority);
    if (colon < at) {
      spans.emplace_back(colon + 1, at);
      hostStart = at + 1;
    }
  }
  std::size_t query = url.find('?', hostStart);
  if (query == std::string_view::npos) return spans;
  std::size_t queryEnd = url.find('#', query);
  if (queryEnd == std::string_view::npos) queryEnd = url.size();
  for (std::size_t start = query + 1; start < queryEnd;) {
    std::size_t end = url.find('&', start);
    if (end == std::string_view::npos || end > queryEnd) end = queryEnd;
    std::string_view pair = url.substr(start, end - start);
    if (pair.starts_with("password=")) spans.emplace_back(start + 9, end);
    start = end + 1;
  }
  return spans;
}

// libpq may quote a piece of the URL it could not read (a bad %-escape),
// and that piece may be the password: every password of the URL, as
// written, is taken out of the text.
std::string withoutPasswords(std::string text, std::string_view url) {
  for (auto [begin, end] : passwordSpans(url)) {
    std::string_view password = url.substr(begin, end - begin);
    if (password.empty()) continue;
    for (std::size_t at = text.find(password); at != std::string::npos;
         at = text.find(password, at + kMask.size())) {
      text.replace(at, password.size(), kMask);
    }
  }
  return text;
}

}  // namespace

std::string maskedDatabaseUrl(std::string_view url) {
  std::string out;
  std::size_t from = 0;
  for (auto [begin, end] : passwordSpans(url)) {
    out.append(url.substr(from, begin - from));
    out.append(kMask);
    from = end;
  }
  out.append(url.substr(from));
  return out;
}

util::Result<std::shared_ptr<Store>> openStore(const StoreSettings& settings) {
  if (settings.databaseUrl.empty()) {
    auto store = std::make_shared<SqliteStore>(settings.policy);
    if (auto err = store->init(settings.sqlitePath)) return *err;
    return std::shared_ptr<Store>(std::move(store));
  }
  if (!isPostgresUrl(settings.databaseUrl)) {
    return util::makeError("the database URL must begin with postgresql:// (or postgres://)");
  }
  auto store = std::make_shared<PostgresStore>(settings.databaseUrl, settings.policy);
  if (auto err = store->init()) return util::makeError(withoutPasswords(err->message, settings.databaseUrl));
  return std::shared_ptr<Store>(std::move(store));
}

}  // namespace quorlane::db
