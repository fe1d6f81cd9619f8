#include <gtest/gtest.h>

#include "db/stored_time.hpp"

namespace quorlane::db {
namespace {

std::tm localTime(long gmtoff, const char* zone) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 11;
  t.tm_min = 4;
  t.tm_sec = 5;
  t.tm_gmtoff = gmtoff;
  t.tm_zone = zone;
  return t;
}

TEST(StoredTime, LoginTimeForm) {
  struct Case {
    long gmtoff;
    const char* zone;
    std::uint32_t nanos;
    const char* expected;
  };
  const Case cases[] = {
      {8 * 3600, "CST", 0, "2026-01-02 11:04:05 +0800 CST"},
      {8 * 3600, "CST", 500000000, "2026-01-02 11:04:05.5 +0800 CST"},
      {8 * 3600, "CST", 123456789, "2026-01-02 11:04:05.123456789 +0800 CST"},
      {8 * 3600, "CST", 1000, "2026-01-02 11:04:05.000001 +0800 CST"},
      {-(3 * 3600 + 1800), "NST", 0, "2026-01-02 11:04:05 -0330 NST"},
      {0, "UTC", 0, "2026-01-02 11:04:05 +0000 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLoginTime(localTime(c.gmtoff, c.zone), c.nanos), c.expected);
  }
}

TEST(StoredTime, PresentedAsRfc3339) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  const Case cases[] = {
      // The database's own form is UTC.
      {"2026-01-02 03:04:05", "2026-01-02T03:04:05Z"},
      {"2024-02-29 23:59:59", "2024-02-29T23:59:59Z"},
      // The login form keeps its offset and drops zone and "m=" part.
      {"2026-01-02 11:04:05.5 +0800 CST", "2026-01-02T11:04:05.5+08:00"},
      {"2026-01-02 11:04:05.120000000 -0330 NST m=+0.012345", "2026-01-02T11:04:05.12-03:30"},
      {"2026-01-02 11:04:05.000 +0100 CET", "2026-01-02T11:04:05+01:00"},
      {"2026-01-02 11:04:05 +0000 UTC", "2026-01-02T11:04:05Z"},
      {"2026-01-02 11:04:05 +0800", "2026-01-02T11:04:05+08:00"},
      // Anything else is shown as it is.
      {"", ""},
      {"yesterday", "yesterday"},
      {"2026-02-29 00:00:00", "2026-02-29 00:00:00"},
      {"2026-01-02 24:00:00", "2026-01-02 24:00:00"},
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"},
      {"2026-01-02 11:04:05 +08001", "2026-01-02 11:04:05 +08001"},
      {"2026-01-02 11:04:05 CST", "2026-01-02 11:04:05 CST"},
      {"2026-01-02 11:04:05.", "2026-01-02 11:04:05."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storedTimeToRfc3339(c.stored), c.expected) << c.stored;
  }
}

}  // namespace
}  // namespace quorlane::db
