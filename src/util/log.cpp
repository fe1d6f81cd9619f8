#include "util/log.hpp"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#include <mutex>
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

constexpr const char* kLoggerName = "quorlane";

std::unique_ptr<spdlog::formatter> lineFormatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<EscapedMessage>('*').set_pattern("%Y/%m/%d %H:%M:%S %*");
  return formatter;
}

// The log thread's end of the queue: lines are formatted into one batch, and
// the batch is written when the queue has nothing more for it right now (so
// a lone line is out at once) or when it has grown large. Only the log
// thread writes through it.
class BatchedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // `queue` is the thread pool whose thread calls this sink; it outlives
  // every call, since its thread is joined before it goes.
  BatchedFileSink(std::FILE* out, spdlog::details::thread_pool* queue) : out_(out), queue_(queue) {}
  // Lines taken from the queue but not yet written are not lost with it.
  ~BatchedFileSink() override { flush_(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    formatter_->format(msg, batch_);
    if (batch_.size() >= kBatchBytes || queue_->queue_size() == 0) flush_();
  }
  void flush_() override {
    if (batch_.size() == 0) return;
    std::fwrite(batch_.data(), 1, batch_.size(), out_);
    std::fflush(out_);
    batch_.clear();
  }

 private:
  static constexpr std::size_t kBatchBytes = 64 * 1024;

  std::FILE* const out_;
  spdlog::details::thread_pool* const queue_;
  spdlog::memory_buf_t batch_;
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
  if (spdlog::get(kLoggerName)) return;  // tests may start several servers
  auto logger = spdlog::stderr_logger_mt(kLoggerName);
  logger->set_formatter(lineFormatter());
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

BackgroundLog::BackgroundLog(std::FILE* out)
    : inPlace_(spdlog::default_logger()),
      thread_(std::make_shared<spdlog::details::thread_pool>(kQueueLines, 1)) {
  auto sink = std::make_shared<BatchedFileSink>(out, thread_.get());
  // Blocking when full: a burst larger than the queue waits for room rather
  // than losing lines.
  auto queued = std::make_shared<spdlog::async_logger>(kLoggerName, std::move(sink), thread_,
                                                       spdlog::async_overflow_policy::block);
  queued->set_formatter(lineFormatter());
  queued->set_level(inPlace_ ? inPlace_->level() : spdlog::get_level());
  queued->flush_on(spdlog::level::err);
  spdlog::set_default_logger(std::move(queued));
}

BackgroundLog::~BackgroundLog() {
  auto queued = spdlog::default_logger();
  if (inPlace_) {
    if (queued) inPlace_->set_level(queued->level());
    spdlog::set_default_logger(inPlace_);
  }
  // The flush comes after every line queued so far; the pool's thread takes
  // them all, then stops and is joined. Only then does the logger go: each
  // queued line holds it too, and its last holder is then this thread.
  if (queued) queued->flush();
  thread_.reset();
  queued.reset();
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
