#include "util/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

namespace quorlane::util {

void initLogging() {
  if (spdlog::get("quorlane")) return;  // tests may start several servers
  auto logger = spdlog::stderr_logger_mt("quorlane");
  logger->set_pattern("%Y/%m/%d %H:%M:%S %v");
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

}  // namespace quorlane::util
