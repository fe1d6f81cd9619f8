#include "util/record_reader.hpp"

#include <limits>
#include <utility>
#include <vector>

namespace quorlane::util::record {

namespace {

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

}  // namespace

void refuse(std::string why) { throw RecordRefusal{std::move(why)}; }

const Json& field(const Json& object, const char* key) {
  if (!object.is_object()) refuse("expected an object holding " + quoted(key));
  auto it = object.find(key);
  if (it == object.end()) refuse("missing " + quoted(key));
  return *it;
}

std::string text(const Json& object, const char* key) {
  const Json& v = field(object, key);
  if (!v.is_string()) refuse(quoted(key) + " is not a string");
  return v.get<std::string>();
}

std::int64_t integer(const Json& object, const char* key) {
  const Json& v = field(object, key);
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    refuse(quoted(key) + " is out of range");
  if (!v.is_number_integer()) refuse(quoted(key) + " is not an integer");
  return v.get<std::int64_t>();
}

std::optional<std::int64_t> maybeInteger(const Json& object, const char* key) {
  if (field(object, key).is_null()) return std::nullopt;
  return integer(object, key);
}

bool flag(const Json& object, const char* key) {
  const Json& v = field(object, key);
  if (!v.is_boolean()) refuse(quoted(key) + " is not a boolean");
  return v.get<bool>();
}

const Json& list(const Json& object, const char* key) {
  const Json& v = field(object, key);
  if (!v.is_array()) refuse(quoted(key) + " is not a list");
  return v;
}

const Json& object(const Json& parent, const char* key) {
  const Json& v = field(parent, key);
  if (!v.is_object()) refuse(quoted(key) + " is not an object");
  return v;
}

std::vector<std::string> texts(const Json& object, const char* key) {
  std::vector<std::string> out;
  const Json& items = list(object, key);
  out.reserve(items.size());
  for (const Json& item : items) {
    if (!item.is_string()) refuse(quoted(key) + " holds something that is not a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace quorlane::util::record
