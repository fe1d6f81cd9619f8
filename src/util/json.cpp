/*
 * Converts between JSON text and values, and reads single fields out of payloads of unknown shape.
 * The readers share one lookup and test the type before extracting, so a mismatch leads to the
 * fallback instead of an exception. A discarded value from decoding is not an object, so the
 * readers treat its fields as absent too.
 */
#include "util/json.hpp"

#include <cmath>
#include <limits>

namespace quorlane::util {

std::string encode(const Json& value) {
  std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // '<', '>' and '&' can only occur inside JSON strings (they are never part of
  // the JSON syntax itself), so escaping them on the finished text is exact.
  std::size_t extra = 0;
  for (char c : raw) {
    // One byte becomes six, so each adds five: "a<b" grows from 3 bytes to 8.
    if (c == '<' || c == '>' || c == '&') extra += 5;
  }
  if (extra == 0) return raw;
  std::string out;
  out.reserve(raw.size() + extra);
  for (char c : raw) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Json decode(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

namespace {
// The result points into the payload, so it is valid only while that stays alive and unchanged.
const Json* field(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  return &*it;
}
}  // namespace

std::string str(const Json& payload, std::string_view key, std::string_view fallback) {
  const Json* v = field(payload, key);
  if (v == nullptr || !v->is_string()) return std::string(fallback);
  return v->get<std::string>();
}

std::int64_t truncateToInt(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // -2^63 itself fits in the type, hence a strict comparison here but >= above.
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

std::int64_t num(const Json& payload, std::string_view key, std::int64_t fallback) {
  const Json* v = field(payload, key);
  if (v == nullptr || !v->is_number()) return fallback;
  if (v->is_number_integer()) {
    // Unsigned values also pass is_number_integer. One above the signed maximum, such as
    // 9223372036854775808, is clamped to 9223372036854775807 instead of wrapping negative.
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
  }
  double d = v->get<double>();
  // Checked here because truncateToInt would turn NaN into 0, not the fallback.
  if (std::isnan(d)) return fallback;
  return truncateToInt(d);
}

bool boolean(const Json& payload, std::string_view key, bool fallback) {
  const Json* v = field(payload, key);
  if (v == nullptr || !v->is_boolean()) return fallback;
  return v->get<bool>();
}

bool hasString(const Json& payload, std::string_view key) {
  const Json* v = field(payload, key);
  return v != nullptr && v->is_string();
}

bool hasNumber(const Json& payload, std::string_view key) {
  const Json* v = field(payload, key);
  return v != nullptr && v->is_number();
}

Json listOrNull(Json list) {
  // Anything that is not an array becomes null too, not just an empty list.
  if (!list.is_array() || list.empty()) return nullptr;
  return list;
}

}  // namespace quorlane::util
