#include "util/json_writer.hpp"

#include <array>
#include <charconv>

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

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      // Lower-case hex, as the encoder writes it.
      static constexpr char kHex[] = "0123456789abcdef";
      const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(code, sizeof code);
    }
  }
}

template <class Integer>
void appendInteger(std::string& out, Integer number) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end);
}

}  // namespace

void JsonWriter::separate() {
  if (needComma_) out_ += ',';
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  escaped(name);
  out_ += ':';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  escaped(text);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::int64(std::int64_t number) {
  separate();
  appendInteger(out_, number);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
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
    case Json::value_t::number_unsigned:
      separate();
      appendInteger(out_, json.get<std::uint64_t>());
      needComma_ = true;
      return *this;
    case Json::value_t::string:
      return string(json.get_ref<const std::string&>());
    case Json::value_t::array:
      beginArray();
      for (const Json& element : json) value(element);
      return endArray();
    case Json::value_t::object:
      // The object's own order is the sorted order `encode` writes.
      beginObject();
      for (const auto& [name, member] : json.get_ref<const Json::object_t&>()) key(name).value(member);
      return endObject();
    default:
      // Floating point and the rest: their text is the encoder's alone.
      separate();
      out_ += encode(json);
      needComma_ = true;
      return *this;
  }
}

void JsonWriter::escaped(std::string_view text) {
  const std::size_t start = out_.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // the first byte not yet copied
  out_ += '"';
  while (p < end) {
    switch (kByteKinds[*p]) {
      case ByteKind::Plain:
        ++p;
        break;
      case ByteKind::MultiByte:
        if (std::size_t n = utf8Length(p, end); n > 0) {
          p += n;
          break;
        }
        // Not UTF-8: the encoder's own replacement decides what is written.
        out_.resize(start);
        out_ += encode(Json(std::string(text)));
        return;
      case ByteKind::Escaped:
        out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        appendEscape(out_, *p);
        run = ++p;
        break;
    }
  }
  out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out_ += '"';
}

}  // namespace quorlane::util
