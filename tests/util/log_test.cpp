/*
 * Captures what the logger writes to stderr and checks that control characters in values come out
 * as visible escapes, while printable text, UTF-8 included, passes unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

}  // namespace
}  // namespace quorlane::util
