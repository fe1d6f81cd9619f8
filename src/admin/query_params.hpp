#pragma once
// Reading the parameters of a request's query string.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane::admin {

// The first value of a query parameter, decoded ('+' is a space); nothing
// when absent or when the query is malformed.
std::optional<std::string> queryParam(const std::string& query, std::string_view key);

// The same, empty when absent.
inline std::string queryValue(const std::string& query, std::string_view key) {
  return queryParam(query, key).value_or("");
}

// A whole number in decimal digits (at most 18, so it never overflows), or
// `fallback` for anything else, an absent parameter included.
std::int64_t queryNumber(const std::string& query, std::string_view key, std::int64_t fallback);

}  // namespace quorlane::admin
