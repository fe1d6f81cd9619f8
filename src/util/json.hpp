#pragma once
// The one JSON encoder for everything that leaves the server, and the one set
// of readers for incoming payloads.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorlane::util {

// nlohmann's default object type is a std::map, so keys are always written
// in sorted order.
using Json = nlohmann::json;

// Compact JSON with sorted keys; '<', '>' and '&' are written as \u003c,
// \u003e and \u0026 so that the text can be embedded in HTML safely. Invalid
// UTF-8 inside strings is replaced by U+FFFD instead of throwing.
std::string encode(const Json& value);

// Parses one JSON text; a text that is not valid JSON gives a discarded value
// (`is_discarded()` is true). Never throws.
Json decode(std::string_view text);

// Payload readers. `payload` may be anything (null when a message had no
// payload); a missing key or a value of the wrong JSON type counts as absent
// and gives the fallback.
std::string str(const Json& payload, std::string_view key, std::string_view fallback = "");
// Numbers arrive as floating point; a whole number is taken by truncating
// toward zero. Out-of-range values (1e300, -1e300) saturate at the 64-bit
// limits and NaN counts as absent: converting such a double straight to an
// integer would be undefined behaviour.
std::int64_t num(const Json& payload, std::string_view key, std::int64_t fallback = 0);
bool boolean(const Json& payload, std::string_view key, bool fallback = false);
// True when the key is present with a value of the given kind.
bool hasString(const Json& payload, std::string_view key);
bool hasNumber(const Json& payload, std::string_view key);

// Truncation toward zero with saturation, shared by `num` and by callers that
// hold a Json number already.
std::int64_t truncateToInt(double value);

// Game views and results write an empty list as null: build lists through
// this so that the rule lives in one place.
Json listOrNull(Json list);

}  // namespace quorlane::util
