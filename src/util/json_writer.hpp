#pragma once
// The streaming form of `util::encode`: compact JSON appended to one string
// as it is produced, for messages that are built often enough that building
// a Json tree first would cost more than the message itself (a match view
// after every move, once per player).
//
// The bytes are exactly those `encode` would give for the same value:
// strings escaped the same way ('<', '>' and '&' included), integers in the
// same form. One difference is the caller's to keep: `encode` sorts object
// keys, the writer writes them in the order it is given. A message meant to
// equal an encoded Json value must give its keys in sorted (byte) order.
//
// Commas are the writer's business; the caller only has to call the parts in
// a well-formed order (a key before each value inside an object, every begin
// matched by its end). The writer does not check that order.
//
// A writer can be copied at any point, and the copy continues from there:
// a message that differs between recipients only at its end is written up to
// that point once, then finished in one copy per recipient.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace quorlane::util {

class JsonWriter {
 public:
  JsonWriter() = default;
  // Room for `bytes` of output up front, for callers that know their size.
  explicit JsonWriter(std::size_t bytes) { out_.reserve(bytes); }

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();

  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& int64(std::int64_t number);
  JsonWriter& boolean(bool flag);
  JsonWriter& null();
  // Any Json value, written as `encode` writes it (keys sorted).
  JsonWriter& value(const Json& json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // Opens a value or key: a comma unless it is the first inside its
  // container or the value that follows a key.
  void separate();
  void escaped(std::string_view text);

  std::string out_;
  bool needComma_ = false;
};

}  // namespace quorlane::util
