#pragma once
// The small lexical pieces of header values that several readers share.

#include <algorithm>
#include <string_view>

namespace quorlane::http {

// A character of a token: visible ASCII other than the delimiters.
inline bool isTokenChar(char c) {
  constexpr std::string_view kDelimiters = "\"(),/:;<=>?@[\\]{}";
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && kDelimiters.find(c) == std::string_view::npos;
}

inline bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

// Without the optional spaces and tabs around a value.
inline std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace quorlane::http
