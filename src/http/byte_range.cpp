#include "http/byte_range.hpp"

#include <limits>
#include <optional>

#include "http/header_syntax.hpp"
#include "http/message.hpp"

namespace quorlane::http {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Digits only; a value past 64 bits saturates, which every caller treats as
// "beyond the end of any file".
std::optional<std::uint64_t> readNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps; once at kMax, n stays there whatever digits
    // follow.
    n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
  }
  return n;
}

struct Element {
  bool satisfiable = false;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// One "first-last", "first-" or "-suffix" element against a non-empty file.
std::optional<Element> readElement(std::string_view element, std::uint64_t size) {
  std::size_t dash = element.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first = trimSpace(element.substr(0, dash));
  std::string_view last = trimSpace(element.substr(dash + 1));
  if (first.empty()) {
    auto suffix = readNumber(last);
    if (!suffix) return std::nullopt;
    // "-0" is well formed but selects nothing, so it counts as unsatisfiable, not malformed.
    if (*suffix == 0) return Element{};
    // Of 1000 bytes, "-200" gives offset 800, length 200; "-5000" gives all 1000 from 0.
    std::uint64_t length = *suffix < size ? *suffix : size;
    return Element{true, size - length, length};
  }
  auto start = readNumber(first);
  if (!start) return std::nullopt;
  // Would wrap for size 0, which decideByteRange turns away first.
  std::uint64_t end = size - 1;
  if (!last.empty()) {
    auto stop = readNumber(last);
    if (!stop || *stop < *start) return std::nullopt;
    if (*stop < end) end = *stop;
  }
  // Comes after the order check, so "2000-100" is malformed whatever the size.
  if (*start >= size) return Element{};
  return Element{true, *start, end - *start + 1};
}

}  // namespace

ByteRangeDecision decideByteRange(std::string_view rangeHeader, std::uint64_t size) {
  using Kind = ByteRangeDecision::Kind;
  constexpr std::string_view kUnit = "bytes=";
  if (size == 0 || rangeHeader.size() < kUnit.size() ||
      !equalsIgnoreCase(rangeHeader.substr(0, kUnit.size()), kUnit)) {
    return {};
  }
  int elements = 0;
  int satisfiable = 0;
  Element chosen;
  ListElements list(rangeHeader.substr(kUnit.size()));
  while (auto element = list.next()) {
    auto parsed = readElement(*element, size);
    if (!parsed) return {};
    ++elements;
    if (parsed->satisfiable) {
      ++satisfiable;
      chosen = *parsed;
    }
  }
  if (elements == 0) return {};
  if (satisfiable == 0) return {Kind::Unsatisfiable, 0, 0};
  if (satisfiable > 1) return {};
  return {Kind::Partial, chosen.offset, chosen.length};
}

}  // namespace quorlane::http
