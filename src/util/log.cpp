#include "util/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#include <string_view>
#include <utility>

namespace quorlane::util {

namespace {

// The message text with every control character written as an escape, so
// that a value that came from outside (a username, a file name) can never
// start a line of its own that reads like a real record.
class EscapedMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text(msg.payload.data(), msg.payload.size());
    appendEscapedForLog(text, dest);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedMessage>(); }
};

}  // namespace

void appendEscapedForLog(std::string_view text, spdlog::memory_buf_t& dest) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    auto u = static_cast<unsigned char>(ch);
    if (u >= 0x20 && u != 0x7f) {
      dest.push_back(ch);
      continue;
    }
    const char* named = u == '\n' ? "\\n" : u == '\r' ? "\\r" : u == '\t' ? "\\t" : nullptr;
    if (named != nullptr) {
      dest.append(std::string_view(named));
    } else {
      const char escaped[] = {'\\', 'x', kHex[u >> 4], kHex[u & 0xf]};
      dest.append(escaped, escaped + sizeof escaped);
    }
  }
}

std::string escapedForLog(std::string_view text) {
  spdlog::memory_buf_t buf;
  appendEscapedForLog(text, buf);
  return std::string(buf.data(), buf.size());
}

void initLogging() {
  if (spdlog::get("quorlane")) return;  // tests may start several servers
  auto logger = spdlog::stderr_logger_mt("quorlane");
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<EscapedMessage>('*').set_pattern("%Y/%m/%d %H:%M:%S %*");
  logger->set_formatter(std::move(formatter));
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

bool setLogLevel(std::string_view name) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},
  };
  for (const auto& [levelName, level] : kLevels) {
    if (levelName == name) {
      spdlog::set_level(level);
      return true;
    }
  }
  return false;
}

}  // namespace quorlane::util
