#pragma once
// Instance ids, and the client ids that travel beside them, are short runs
// of letters and digits: safe in a Redis key, a log line and an envelope's
// header line alike.

#include <cstddef>
#include <string_view>

namespace quorlane::cluster {

inline constexpr std::size_t kLongestInstanceId = 64;

// At most kLongestInstanceId letters and digits; empty passes.
inline bool isPlainId(std::string_view id) {
  if (id.size() > kLongestInstanceId) return false;
  for (char c : id) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

inline bool isInstanceId(std::string_view id) { return !id.empty() && isPlainId(id); }

}  // namespace quorlane::cluster
