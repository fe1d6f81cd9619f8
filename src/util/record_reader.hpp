#pragma once
// Readers for the fields of a stored record (a saved match), which is never
// trusted: each reader checks the field is there with the right type and
// throws RecordRefusal otherwise. A decoder reads its whole record through
// them and turns the refusal into its error value at its own edge, so no
// exception leaves it.

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace quorlane::util::record {

struct RecordRefusal {
  std::string why;
};

[[noreturn]] void refuse(std::string why);

// The field under `key` of `object` (which must be an object holding it).
const Json& field(const Json& object, const char* key);
std::string text(const Json& object, const char* key);
// An integer that fits 64 signed bits.
std::int64_t integer(const Json& object, const char* key);
// An integer, or null for none.
std::optional<std::int64_t> maybeInteger(const Json& object, const char* key);
bool flag(const Json& object, const char* key);
const Json& list(const Json& object, const char* key);
const Json& object(const Json& parent, const char* key);
// A list of strings.
std::vector<std::string> texts(const Json& object, const char* key);

}  // namespace quorlane::util::record
