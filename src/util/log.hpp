#pragma once
// The process log: every line to standard error, prefixed with the local
// date and time as "YYYY/MM/DD HH:MM:SS ". Use spdlog::info(...) after
// initLogging(); the level is not shown, so every level reads the same.
// Control characters in a line are escaped ("\n", "\x1b"), so values from
// outside cannot forge a line of their own.

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

namespace quorlane::util {

void initLogging();

// Sets the level below which lines are dropped, by name: "debug", "info",
// "warn" or "error". False (and nothing changed) for any other name.
bool setLogLevel(std::string_view name);

// The escaping the log applies to every line, for tests and for callers
// that write log-like text elsewhere.
void appendEscapedForLog(std::string_view text, spdlog::memory_buf_t& dest);
std::string escapedForLog(std::string_view text);

}  // namespace quorlane::util
