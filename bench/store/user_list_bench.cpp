// The administrators' user list with 100,000 accounts in the SQLite store:
// the first page (the page's default), a search that scans every username
// and nickname, the order by last login, a page deep in the list, and the
// whole list as the call without parameters answers it, for scale. Each
// repetition is one call, so the median and p99 are per answer.
//
//   quorlane-store-bench --benchmark_filter=UserList --benchmark_repetitions=50

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "db/sqlite_store.hpp"

namespace {

using quorlane::db::SqliteStore;
using quorlane::db::UserQuery;
using quorlane::db::UserSort;

constexpr int kUsers = 100000;

// The accounts are written straight into the file, in one transaction: a
// registration's password hash would take hours for this many. One in
// three has logged in.
struct ManyUsers {
  ManyUsers() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    const std::string path = (dir / "game.db").string();
    if (store.init(path)) std::abort();
    SQLite::Database db(path, SQLite::OPEN_READWRITE);
    SQLite::Transaction fill(db);
    SQLite::Statement insert(db,
                             "INSERT INTO users (username, password_hash, salt, nickname, last_login) "
                             "VALUES (?, 'x', 'x', ?, ?)");
    for (int i = 1; i <= kUsers; ++i) {
      insert.bind(1, "player" + std::to_string(i));
      insert.bind(2, "玩家" + std::to_string(i));
      if (i % 3 == 0) {
        insert.bind(
            3, "2026-12-" + std::to_string(10 + i % 20) + " 10:00:00." + std::to_string(i) + " +0000 UTC");
      } else {
        insert.bind(3);
      }
      insert.exec();
      insert.reset();
    }
    fill.commit();
  }
  ~ManyUsers() { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  SqliteStore store;
};

ManyUsers& users() {
  static ManyUsers u;
  return u;
}

void findUsers(benchmark::State& state, UserQuery query) {
  auto& u = users();
  for (auto _ : state) {
    auto page = u.store.findUsers(query);
    if (!page || page->total == 0) state.SkipWithError("no page");
    benchmark::DoNotOptimize(page);
  }
}

BENCHMARK_CAPTURE(findUsers, UserListFirstPage, UserQuery{"", 1, 50, UserSort::NewestFirst})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(findUsers, UserListSearch, UserQuery{"player9999", 1, 50, UserSort::NewestFirst})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(findUsers, UserListSearchNickname, UserQuery{"玩家12", 1, 50, UserSort::Username})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(findUsers, UserListByLastLogin, UserQuery{"", 1, 50, UserSort::LastLogin})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(findUsers, UserListDeepPage, UserQuery{"", 1500, 50, UserSort::Username})
    ->Unit(benchmark::kMillisecond);

void wholeList(benchmark::State& state) {
  auto& u = users();
  for (auto _ : state) {
    auto rows = u.store.listUsers();
    if (!rows) state.SkipWithError("no list");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(wholeList)->Name("UserListWhole")->Unit(benchmark::kMillisecond);

}  // namespace
