#include "util/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace quorlane::util {

namespace {

// What a byte of a string asks of the escaper.
enum class ByteKind : std::uint8_t {
  Plain,      // copied as it is
  Escaped,    // a control character, '"', '\\', or one of the HTML-unsafe three
  MultiByte,  // the first byte of a UTF-8 sequence (or a stray byte)
};

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') {
      kinds[b] = ByteKind::Escaped;
    } else if (b >= 0x80) {
      kinds[b] = ByteKind::MultiByte;
    } else {
      kinds[b] = ByteKind::Plain;
    }
  }
  return kinds;
}();

constexpr std::size_t kWordBytes = 8;

// Whether none of eight bytes (read as one word) needs the escaper: no
// control character, no '"', '\\', '<', '>' or '&', nothing beyond ASCII.
// Most of a view's text is such runs, copied a word at a time.
bool allPlain(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  if ((word & kHigh) != 0) return false;
  // With every high bit clear, these are exact: a byte below `n`, a zero byte.
  auto hasBelow = [&](std::uint64_t w, std::uint8_t n) { return ((w - kOnes * n) & ~w & kHigh) != 0; };
  auto hasByte = [&](std::uint64_t w, char c) {
    return hasBelow(w ^ (kOnes * static_cast<std::uint8_t>(c)), 1);
  };
  return !(hasBelow(word, 0x20) || hasByte(word, '"') || hasByte(word, '\\') || hasByte(word, '<') ||
           hasByte(word, '>') || hasByte(word, '&'));
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at `p`, or 0 when there
// is none: no overlong forms, no surrogates, nothing above U+10FFFF, nothing
// cut short. Exactly the sequences the encoder copies unchanged.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < n) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (!isContinuation(p[i])) return 0;
  }
  return n;
}

// Writes the escape of a byte the encoder escapes; returns the end.
char* writeEscape(char* out, unsigned char c) {
  char letter = 0;
  switch (c) {
    case '"':
      letter = '"';
      break;
    case '\\':
      letter = '\\';
      break;
    case '\b':
      letter = 'b';
      break;
    case '\f':
      letter = 'f';
      break;
    case '\n':
      letter = 'n';
      break;
    case '\r':
      letter = 'r';
      break;
    case '\t':
      letter = 't';
      break;
    default: {
      // Lower-case hex, as the encoder writes it.
      static constexpr char kHex[] = "0123456789abcdef";
      const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(out, code, sizeof code);
      return out + sizeof code;
    }
  }
  out[0] = '\\';
  out[1] = letter;
  return out + 2;
}

// The longest integer text: "-9223372036854775808", "18446744073709551615".
constexpr std::size_t kIntegerBytes = 20;

}  // namespace

void JsonWriter::grow(std::size_t n) {
  constexpr std::size_t kFirstBytes = 256;
  out_.resize(std::max({out_.size() * 2, size_ + n, kFirstBytes}));
}

JsonWriter& JsonWriter::int64(std::int64_t number) {
  separate();
  char* at = claim(kIntegerBytes);
  unclaim(kIntegerBytes - static_cast<std::size_t>(std::to_chars(at, at + kIntegerBytes, number).ptr - at));
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
      return null();
    case Json::value_t::boolean:
      return boolean(json.get<bool>());
    case Json::value_t::number_integer:
      return int64(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      separate();
      char* at = claim(kIntegerBytes);
      auto end = std::to_chars(at, at + kIntegerBytes, json.get<std::uint64_t>()).ptr;
      unclaim(kIntegerBytes - static_cast<std::size_t>(end - at));
      needComma_ = true;
      return *this;
    }
    case Json::value_t::string:
      return string(json.get_ref<const std::string&>());
    case Json::value_t::array:
      beginArray();
      for (const Json& element : json) value(element);
      return endArray();
    case Json::value_t::object:
      // The object's own order is the sorted order `encode` writes.
      beginObject();
      for (const auto& [name, member] : json.get_ref<const Json::object_t&>()) {
        escapedKey(name);
        value(member);
      }
      return endObject();
    default:
      // Floating point and the rest: their text is the encoder's alone.
      return literal(encode(json));
  }
}

void JsonWriter::escaped(std::string_view text) {
  const std::size_t start = size_;
  // Room for the worst case, every byte escaped as six, and the quotes.
  const std::size_t room = text.size() * 6 + 2;
  char* const first = claim(room);
  char* out = first;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  *out++ = '"';
  while (p < end) {
    if (end - p >= static_cast<std::ptrdiff_t>(kWordBytes)) {
      std::uint64_t word;
      std::memcpy(&word, p, kWordBytes);
      if (allPlain(word)) {
        std::memcpy(out, p, kWordBytes);
        out += kWordBytes;
        p += kWordBytes;
        continue;
      }
    }
    switch (kByteKinds[*p]) {
      case ByteKind::Plain:
        *out++ = static_cast<char>(*p++);
        break;
      case ByteKind::MultiByte:
        if (std::size_t n = utf8Length(p, end); n > 0) {
          std::memcpy(out, p, n);
          out += n;
          p += n;
          break;
        }
        // Not UTF-8: the encoder's own replacement decides what is written.
        size_ = start;
        put(encode(Json(std::string(text))));
        return;
      case ByteKind::Escaped:
        out = writeEscape(out, *p++);
        break;
    }
  }
  *out++ = '"';
  unclaim(room - static_cast<std::size_t>(out - first));
}

}  // namespace quorlane::util
