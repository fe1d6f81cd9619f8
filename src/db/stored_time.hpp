#pragma once
// The two text forms of time found in the users table, and their
// presentation as RFC 3339.
//
//   created_at  written by the database:  2026-01-02 03:04:05        (UTC)
//   last_login  written at each login:    2026-01-02 11:04:05.5 +0800 CST
//
// Older databases may also carry a trailing " m=+12.345" after the zone of a
// last_login; it means nothing outside the process that wrote it.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane::db {

// The last_login form of a local broken-down time (its offset and zone
// abbreviation are taken from tm_gmtoff and tm_zone) and the nanoseconds
// into that second: the fraction has no trailing zeros and is left out
// entirely when zero.
std::string formatLoginTime(const std::tm& local, std::uint32_t nanos);

// The last_login form of the current local time.
std::string loginTimeNow();

// The database's created_at form (UTC) of a moment: the texts of that form
// sort as the moments do, so a session's age is one text comparison.
std::string databaseTime(std::chrono::system_clock::time_point at);

// The created_at text before which a session older than `maxAge` was
// opened, or nothing when sessions have no maximum age.
std::optional<std::string> sessionCutoff(const std::optional<std::chrono::seconds>& maxAge);

// Either stored form as RFC 3339 ("2026-01-02T03:04:05Z",
// "2026-01-02T11:04:05.5+08:00"): the database's form is UTC, the login form
// keeps its offset (a zero offset is written "Z") and loses its zone
// abbreviation and any "m=" part. A text in neither form comes back as it is.
std::string storedTimeToRfc3339(std::string_view stored);

}  // namespace quorlane::db
