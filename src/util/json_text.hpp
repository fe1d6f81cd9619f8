#pragma once
// The pieces of JSON text that the envelope scan and the tree of a checked
// text both read: white space, runs of plain string bytes, \u escapes,
// strings with their escapes undone and numbers as doubles, each read
// exactly as nlohmann's parser reads them.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorlane::util::json_text {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Eight bytes at a time, as one word: zeroBytes and bytesEqualTo are
// nonzero when any byte of the word is zero, or equal to `c` (which bits
// are set says nothing more: the tests below only ask whether any is).
namespace word {
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint64_t zeroBytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; }
inline std::uint64_t bytesEqualTo(std::uint64_t w, char c) {
  return zeroBytes(w ^ (kOnes * static_cast<unsigned char>(c)));
}
}  // namespace word

// Eight string bytes at a time: true when none of them needs a look of its
// own (a quote, a backslash, a control character or a byte past ASCII).
// Long chat texts and names are mostly such runs.
inline bool plainRun(const char* p) {
  const std::uint64_t w = word::load(p);
  const std::uint64_t special = (w & word::kHighBits) | word::bytesEqualTo(w, '"') |
                                word::bytesEqualTo(w, '\\') |
                                ((w - word::kOnes * 0x20) & ~w & word::kHighBits);
  return special == 0;
}

// Eight bytes of a string already checked, none of them a quote or a
// backslash: UTF-8 needs no second look there.
inline bool quoteFreeRun(const char* p) {
  const std::uint64_t w = word::load(p);
  return (word::bytesEqualTo(w, '"') | word::bytesEqualTo(w, '\\')) == 0;
}

// The four hex digits of a \u escape at p, or -1.
int codeUnit(const char* p, const char* end);

// The text of a string already checked (without its quotes), escapes undone.
std::string unescape(std::string_view raw);

// A number's text (already checked) as a double, read in the C locale
// whatever the process's: the parser adapts its decimal point to its locale
// and so reads the same value.
double toDouble(std::string_view number);

}  // namespace quorlane::util::json_text
