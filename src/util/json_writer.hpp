#pragma once
// The streaming form of `util::encode`: compact JSON appended to one string
// as it is produced, for messages that are built often enough that building
// a Json tree first would cost more than the message itself (a match view
// after every move, once per player).
//
// The bytes are exactly those `encode` would give for the same value:
// strings escaped the same way ('<', '>' and '&' included, text that is not
// UTF-8 replaced the same way), integers in the same form. One difference is
// the caller's to keep: `encode` sorts object keys, the writer writes them in
// the order it is given. A message meant to equal an encoded Json value must
// give its keys in sorted (byte) order.
//
// Commas are the writer's business; the caller only has to call the parts in
// a well-formed order (a key before each value inside an object, every begin
// matched by its end). The writer does not check that order.
//
// A writer can be copied at any point, and the copy continues from there:
// a message that differs between recipients only at its end is written up to
// that point once, then finished in one copy per recipient.
//
// The small parts are defined here so that they inline into the code that
// writes a message: a match view is a few hundred of them.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.hpp"

namespace quorlane::util {

class JsonWriter {
 public:
  // An object key: a name fixed when the program is built, and checked then
  // to need no escaping, so that writing it is a plain copy. Keys that come
  // with a Json value given to `value` are escaped like any string.
  class Key {
   public:
    // Implicit, so that a key is written as its literal: w.key("uid").
    consteval Key(const char* name) : name_(name) {
      for (char c : name_) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
          throw "a key is printable ASCII without '\"', '\\', '<', '>' or '&'";
        }
      }
    }
    std::string_view name() const { return name_; }

   private:
    std::string_view name_;
  };

  JsonWriter() = default;
  // Room for `bytes` of output up front, for callers that know their size.
  explicit JsonWriter(std::size_t bytes) { out_.resize(bytes); }

  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }

  JsonWriter& key(Key name) {
    separate();
    const std::string_view text = name.name();
    char* at = claim(text.size() + 3);
    at[0] = '"';
    std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
    at[text.size() + 2] = ':';
    needComma_ = false;
    return *this;
  }
  JsonWriter& string(std::string_view text) {
    separate();
    escaped(text);
    needComma_ = true;
    return *this;
  }
  JsonWriter& int64(std::int64_t number);
  JsonWriter& boolean(bool flag) {
    return literal(flag ? std::string_view("true") : std::string_view("false"));
  }
  JsonWriter& null() { return literal("null"); }
  // Any Json value, written as `encode` writes it (keys sorted).
  JsonWriter& value(const Json& json);

  std::string_view text() const { return {out_.data(), size_}; }
  // The text written; the writer is empty afterwards.
  std::string take() {
    out_.resize(size_);
    size_ = 0;
    return std::move(out_);
  }

 private:
  // Where the next `n` bytes go; they count as written.
  char* claim(std::size_t n) {
    if (out_.size() - size_ < n) grow(n);
    char* at = out_.data() + size_;
    size_ += n;
    return at;
  }
  void grow(std::size_t n);
  // Gives back the unused end of the last claim.
  void unclaim(std::size_t n) { size_ -= n; }
  void put(char c) { *claim(1) = c; }
  void put(std::string_view bytes) { std::memcpy(claim(bytes.size()), bytes.data(), bytes.size()); }

  // A comma unless this is the first member or element of its container, or
  // the value that follows a key.
  void separate() {
    if (needComma_) put(',');
  }
  JsonWriter& open(char bracket) {
    separate();
    put(bracket);
    needComma_ = false;
    return *this;
  }
  JsonWriter& close(char bracket) {
    put(bracket);
    needComma_ = true;
    return *this;
  }
  JsonWriter& literal(std::string_view text) {
    separate();
    put(text);
    needComma_ = true;
    return *this;
  }
  void escaped(std::string_view text);
  // A key from a Json value: escaped as any string.
  void escapedKey(std::string_view name) {
    separate();
    escaped(name);
    put(':');
    needComma_ = false;
  }

  // Sized ahead of the text: the first `size_` bytes are written.
  std::string out_;
  std::size_t size_ = 0;
  bool needComma_ = false;
};

// A list written as `listOrNull` has it: null when empty, else an array of
// what `writeOne` writes for each element.
template <class List, class WriteOne>
void writeListOrNull(JsonWriter& w, const List& list, WriteOne writeOne) {
  if (list.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& element : list) writeOne(element);
  w.endArray();
}

}  // namespace quorlane::util
