/*
 * Checks the HTTP date writer and parser against fixed instants. Dates are written in one form but
 * read in all three that HTTP knows, and bad text gives nullopt instead of a guessed time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_date.hpp"

namespace quorlane::http {
namespace {

using namespace std::chrono;

const sys_seconds kNov6 = sys_days{year{1994} / 11 / 6} + hours{8} + minutes{49} + seconds{37};

TEST(HttpDate, WritesImfFixdate) {
  EXPECT_EQ(formatHttpDate(kNov6), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(sys_days{year{2024} / 2 / 29}), "Thu, 29 Feb 2024 00:00:00 GMT");
}

TEST(HttpDate, ReadsAllThreeForms) {
  for (std::string text :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(parseHttpDate(text), kNov6) << text;
  }
  // A two-digit year needs a century: 94 above becomes 1994, while 26 here becomes 2026.
  EXPECT_EQ(parseHttpDate("Thursday, 01-Jan-26 00:00:00 GMT"), sys_days{year{2026} / 1 / 1});
  EXPECT_EQ(parseHttpDate("Tue Dec 31 23:59:59 2030"),
            sys_days{year{2030} / 12 / 31} + hours{23} + minutes{59} + seconds{59});
}

TEST(HttpDate, RefusesMalformedOrImpossibleDates) {
  // Some of these have the wrong shape, such as a one-digit day or a trailing space. Others, like
  // 31 Feb and 24:00:00, have the right shape and fail on their values.
  const std::vector<std::string> cases = {
      "",
      "yesterday",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      "Sun, 31 Feb 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 23:60:00 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun Nov  6 08:49:37 94",
  };
  for (const auto& text : cases) EXPECT_EQ(parseHttpDate(text), std::nullopt) << text;
}

}  // namespace
}  // namespace quorlane::http
