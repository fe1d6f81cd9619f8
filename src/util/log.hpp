#pragma once
// The process log: every line to standard error, prefixed with the local
// date and time as "YYYY/MM/DD HH:MM:SS ". Use spdlog::info(...) after
// initLogging(); the level is not shown, so every level reads the same.
// Control characters in a line are escaped ("\n", "\x1b"), so values from
// outside cannot forge a line of their own.

#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace quorlane::util {

void initLogging();

// While one of these lives, the process log writes its lines on a thread of
// its own instead of on the thread that logs: a line costs the io threads a
// copy into a bounded queue (kQueueLines; a caller finds room before it goes
// on, so no line is ever dropped), and the thread writes what has queued up
// in one go whenever the queue runs empty. A burst of a thousand room and
// match lines in one second is then a few writes on that thread, not a
// thousand on the io threads in the middle of the players' moves. Lines
// keep their order; an error line is flushed at once. Made after initLogging(), before any other thread logs;
// when it goes (after every other thread that logs has stopped), every queued line is written before it
// returns, and lines are written in place again.
class BackgroundLog {
 public:
  // Each queued line holds about 400 bytes, all of them made up front.
  static constexpr std::size_t kQueueLines = 1024;

  // `out` is where the lines go: standard error but in tests.
  explicit BackgroundLog(std::FILE* out = stderr);
  ~BackgroundLog();
  BackgroundLog(const BackgroundLog&) = delete;
  BackgroundLog& operator=(const BackgroundLog&) = delete;

 private:
  std::shared_ptr<spdlog::logger> inPlace_;
  std::shared_ptr<spdlog::details::thread_pool> thread_;
};

// Sets the level below which lines are dropped, by name: "debug", "info",
// "warn" or "error". False (and nothing changed) for any other name.
bool setLogLevel(std::string_view name);

// The escaping the log applies to every line, for tests and for callers
// that write log-like text elsewhere.
void appendEscapedForLog(std::string_view text, spdlog::memory_buf_t& dest);
std::string escapedForLog(std::string_view text);

}  // namespace quorlane::util
