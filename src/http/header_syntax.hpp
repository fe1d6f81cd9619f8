#pragma once
// The small lexical pieces of header values that several readers share.

#include <algorithm>
#include <optional>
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

// The elements of a comma-separated header list, in order, each without
// the optional white space around it. Empty elements ("a,,b", a trailing
// comma) are allowed in a list and mean nothing, so they are skipped.
// Quoted strings are not recognised: every comma separates, which is all
// the lists we read (codings, connection options, versions, ranges) need,
// and a quoted comma in one of them only makes an element that matches
// nothing.
class ListElements {
 public:
  explicit ListElements(std::string_view list) : rest_(list) {}

  // The next non-empty element; nullopt once the list is used up.
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Whether one of the list's elements is `token`, compared ignoring case.
bool listHasToken(std::string_view list, std::string_view token);

}  // namespace quorlane::http
