#pragma once
// The process log: every line to standard error, prefixed with the local
// date and time as "YYYY/MM/DD HH:MM:SS ". Use spdlog::info(...) after
// initLogging(); the level is not shown, so every level reads the same.

#include <spdlog/spdlog.h>

namespace quorlane::util {

void initLogging();

}  // namespace quorlane::util
