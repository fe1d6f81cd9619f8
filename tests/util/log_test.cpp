#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace quorlane::util {
namespace {

TEST(Log, ControlCharactersInValuesCannotStartALine) {
  initLogging();
  testing::internal::CaptureStderr();
  spdlog::info("Update published by {}", "eve\n2026/01/01 00:00:00 Update published: fake\r\x1b[2J\x7f");
  std::string out = testing::internal::GetCapturedStderr();
  // One line only: the forged "record" stays inside it, escaped.
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("Update published by eve\\n2026/01/01 00:00:00 Update published: fake\\r\\x1b[2J\\x7f"),
            std::string::npos)
      << out;
}

TEST(Log, PrintableTextIsUnchanged) {
  EXPECT_EQ(escapedForLog("Player 小明 rejoined room AB12CD"), "Player 小明 rejoined room AB12CD");
  // The explicit length keeps the zero byte and what follows; without it the string would end
  // after "a".
  EXPECT_EQ(escapedForLog(std::string("a\0b\tc", 5)), "a\\x00b\\tc");
}

// A file the background log writes to, read back by name while it does.
struct LogFile {
  LogFile() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quorlane-log-XXXXXX";
    int fd = ::mkstemp(path.data());
    out = ::fdopen(fd, "w");
  }
  ~LogFile() {
    std::fclose(out);
    std::remove(path.c_str());
  }
  std::string text() const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The text once it holds `needle`, or as it stands after a generous wait.
  std::string textOnceItHolds(const std::string& needle) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string t = text();
    while (t.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      t = text();
    }
    return t;
  }

  std::string path;
  std::FILE* out = nullptr;
};

TEST(BackgroundLog, EveryLineOfEveryThreadIsWrittenInItsOrderBeforeItGoes) {
  initLogging();
  LogFile file;
  // Far more lines than the queue holds: loggers wait for room, none is lost.
  constexpr int kThreads = 3;
  constexpr int kLines = 2 * static_cast<int>(BackgroundLog::kQueueLines);
  {
    BackgroundLog log(file.out);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) spdlog::info("thread {} line {}\n", t, i);
      });
    }
    for (auto& th : threads) th.join();
  }
  std::istringstream lines(file.text());
  std::vector<int> next(kThreads, 0);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // "YYYY/MM/DD HH:MM:SS thread T line I\n", the newline escaped.
    ASSERT_GT(line.size(), 20u) << line;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + 20, "thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(line.ends_with("\\n")) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[t]) << "out of order: " << line;
    ++next[t];
  }
  EXPECT_EQ(count, kThreads * kLines);

  // Gone: the process log writes in place again.
  testing::internal::CaptureStderr();
  spdlog::info("after the background log");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("after the background log"), std::string::npos);
}

TEST(BackgroundLog, KeepsTheLevelAndWritesALineWithoutWaitingToStop) {
  initLogging();
  ASSERT_TRUE(setLogLevel("warn"));
  LogFile file;
  {
    BackgroundLog log(file.out);
    spdlog::info("below the level");
    spdlog::warn("a warning");
    EXPECT_NE(file.textOnceItHolds("a warning").find("a warning"), std::string::npos);
    spdlog::error("an error");
    EXPECT_NE(file.textOnceItHolds("an error").find("an error"), std::string::npos);
  }
  EXPECT_EQ(file.text().find("below the level"), std::string::npos);
  ASSERT_TRUE(setLogLevel("info"));
}

}  // namespace
}  // namespace quorlane::util
