#pragma once
// A client's text read as an envelope without building a JSON tree: one pass
// that accepts exactly the texts `decode` accepts (nlohmann's parser: a
// leading byte order mark, no comments, UTF-8 checked inside strings, no
// nesting limit, numbers that overflow a double refused, a NUL byte after
// the value ending the text) and keeps only what the hub routes on: the
// top-level "type" and where the top-level "payload" lies. As in the tree,
// the last of repeated keys wins.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace quorlane::util {

class EnvelopeScan {
 public:
  enum class Verdict {
    // Not JSON: `decode` would give a discarded value.
    Invalid,
    // JSON, but not an object.
    NotObject,
    Object,
  };

  // Scans `text`, which must outlive the scan (type and payload point into
  // it).
  explicit EnvelopeScan(std::string_view text);

  Verdict verdict() const { return verdict_; }
  bool isObject() const { return verdict_ == Verdict::Object; }
  // The top-level "type" as `str(tree, "type")` reads it: its text when the
  // last one is a string (escapes undone), otherwise empty.
  std::string_view type() const { return typeEscaped_ ? std::string_view(typeText_) : typeView_; }
  // The text of the last top-level "payload" when it is an object; empty
  // when it is absent or something else.
  std::string_view payload() const { return payload_; }
  // The payload as the handlers read it: the object, or null when there is
  // none (the same null `decode` would leave them).
  Json payloadTree() const;

 private:
  // Fills in the type and the payload as it goes.
  Verdict scan(std::string_view text);

  Verdict verdict_ = Verdict::Invalid;
  std::string_view typeView_;
  // Only a "type" written with escapes is copied.
  std::string typeText_;
  bool typeEscaped_ = false;
  std::string_view payload_;
};

}  // namespace quorlane::util
