// What a login costs the store worker that runs it, with the server's own
// password hash cost: a password login (one Argon2id verification and the
// session's writes), the first login of a row of the old hash (verified the
// old way, then hashed anew and rewritten), and a token login for scale.
// Each repetition is one call, so the median and p99 are per login.
//
//   quorlane-store-bench --benchmark_repetitions=200

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "db/sqlite_store.hpp"

namespace {

using quorlane::db::SqliteStore;

double percentile(const std::vector<double>& values, double p) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.empty()) return 0;
  auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

// A store on a fresh file with one account; removed at the end.
struct Fixture {
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    path = (dir / "game.db").string();
    if (store.init(path)) std::abort();
    if (!store.registerUser("bench", "bench-password", "")) std::abort();
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  std::string path;
  SqliteStore store;
};

void passwordLogin(benchmark::State& state) {
  static Fixture f;
  for (auto _ : state) {
    auto login = f.store.login("bench", "bench-password");
    if (!login) state.SkipWithError("login failed");
    benchmark::DoNotOptimize(login);
  }
}

// The old row is put back before each timed call.
void oldHashFirstLogin(benchmark::State& state) {
  static Fixture f;
  SQLite::Database raw(f.path, SQLite::OPEN_READWRITE);
  for (auto _ : state) {
    state.PauseTiming();
    raw.exec(
        "UPDATE users SET password_scheme = 'sha256', salt = '00112233445566778899aabbccddeeff', "
        "password_hash = '6cafc12d3953ecdd2405e9233ec14a9b1e287737f131a1eba8da41b56e32f990'");
    state.ResumeTiming();
    auto login = f.store.login("bench", "hunter22");
    if (!login) state.SkipWithError("login failed");
    benchmark::DoNotOptimize(login);
  }
}

void tokenLogin(benchmark::State& state) {
  static Fixture f;
  static const std::string kToken = f.store.login("bench", "bench-password")->token;
  for (auto _ : state) {
    auto user = f.store.validateToken(kToken);
    if (!user) state.SkipWithError("token refused");
    benchmark::DoNotOptimize(user);
  }
}

void perLogin(benchmark::internal::Benchmark* b) {
  b->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
      ->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); });
}

BENCHMARK(passwordLogin)->Apply(perLogin);
BENCHMARK(oldHashFirstLogin)->Apply(perLogin);
BENCHMARK(tokenLogin)->Apply(perLogin);

}  // namespace

BENCHMARK_MAIN();
