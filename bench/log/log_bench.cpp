// What the process log costs the thread that logs, in the burst of a
// thousand rooms starting their matches in the same second: a thousand
// lines in a row, written in place (one write per line on the logging
// thread) or handed to the background log (a copy into its queue; its own
// thread writes them). Standard error is a file here, as when the server's
// output is redirected; the background case waits, untimed, until every line
// of the burst is in the file before the next burst starts.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "util/log.hpp"

namespace {

using namespace quorlane;

constexpr int kBurstLines = 1000;
constexpr const char* kLine = "Game started in BOT_x7k2qa, 4 players, target=8, first=bot_BOT_x7k2qa_1";
// "YYYY/MM/DD HH:MM:SS " before, the newline after.
constexpr off_t kLineBytes = 20 + static_cast<off_t>(std::char_traits<char>::length(kLine)) + 1;

// Standard error goes to a file of its own for the benchmark's life.
class StderrToFile {
 public:
  StderrToFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quorlane-log-bench-XXXXXX";
    int fd = ::mkstemp(path_.data());
    ::close(fd);
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND);
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  off_t size() const {
    struct stat st {};
    ::fstat(STDERR_FILENO, &st);
    return st.st_size;
  }
  void empty() { ::ftruncate(STDERR_FILENO, 0); }

 private:
  std::string path_;
  int saved_ = -1;
};

void burst() {
  for (int i = 0; i < kBurstLines; ++i) spdlog::info("{}", kLine);
}

void logBurstInPlace(benchmark::State& state) {
  util::initLogging();
  StderrToFile out;
  for (auto _ : state) {
    burst();
    state.PauseTiming();
    out.empty();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBurstLines);
}
BENCHMARK(logBurstInPlace)->Unit(benchmark::kMicrosecond);

void logBurstInBackground(benchmark::State& state) {
  util::initLogging();
  StderrToFile out;
  {
    util::BackgroundLog log;
    for (auto _ : state) {
      burst();
      state.PauseTiming();
      while (out.size() < kBurstLines * kLineBytes) std::this_thread::yield();
      out.empty();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurstLines);
}
BENCHMARK(logBurstInBackground)->Unit(benchmark::kMicrosecond);

}  // namespace
