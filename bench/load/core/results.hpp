#pragma once
// What one run measured: counters, errors by kind and latency histograms.
// Each thread and each worker process fills its own; the controller adds
// them up. A run with any error is not a result.

#include <cstdint>
#include <map>
#include <string>

#include "histogram.hpp"
#include "util/json.hpp"

namespace quorlane::load {

// The kinds of error the checks report.
namespace err {
inline constexpr const char* kMissingReply = "missing reply";
inline constexpr const char* kWrongType = "wrong type";
inline constexpr const char* kUnexpectedReply = "unexpected reply";
inline constexpr const char* kLostChat = "lost chat message";
inline constexpr const char* kChatOutOfOrder = "chat out of order";
inline constexpr const char* kBadPayload = "bad payload";
inline constexpr const char* kConnectFailed = "connect failed";
inline constexpr const char* kConnectionLost = "connection lost";
inline constexpr const char* kServerError = "server error";
inline constexpr const char* kTurnTimedOut = "turn timed out";
inline constexpr const char* kOutOfOrder = "message out of order";
inline constexpr const char* kUnfinished = "match unfinished";
inline constexpr const char* kJoinRefused = "join refused";
}  // namespace err

struct Results {
  std::map<std::string, std::uint64_t> counters;
  std::map<std::string, std::uint64_t> errors;
  std::map<std::string, LatencyHistogram> latencies;

  void add(const std::string& counter, std::uint64_t n = 1) { counters[counter] += n; }
  void error(const std::string& kind, std::uint64_t n = 1) {
    if (n != 0) errors[kind] += n;
  }
  std::uint64_t counter(const std::string& name) const;
  std::uint64_t errorCount() const;

  void merge(const Results& other);
  util::Json toJson() const;
  static Results fromJson(const util::Json& j);
};

}  // namespace quorlane::load
