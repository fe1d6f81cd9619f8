#include "util/checked_json.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "util/json_text.hpp"

namespace quorlane::util {

namespace {

using json_text::isDigit;
using json_text::isSpace;

class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  Json build() {
    // No nesting limit here either: the open containers are kept on a
    // stack of our own, as the parser keeps them.
    Json root;
    std::vector<Json*> open;
    std::string key;
    enum class Step { Value, Key, After };
    Step step = Step::Value;
    // Where a value goes: the root, the end of the open array, or the
    // open object's member of the last key (a repeated key's value is
    // replaced, as the parser replaces it).
    auto slot = [&]() -> Json& {
      if (open.empty()) return root;
      Json& top = *open.back();
      if (top.is_array()) {
        auto& items = top.get_ref<Json::array_t&>();
        items.emplace_back();
        return items.back();
      }
      Json& member = top.get_ref<Json::object_t&>()[std::move(key)];
      member = nullptr;
      return member;
    };
    while (true) {
      switch (step) {
        case Step::Value: {
          skipSpace();
          char c = *p_;
          step = Step::After;
          if (c == '{' || c == '[') {
            ++p_;
            Json& container = slot();
            container = c == '{' ? Json::object() : Json::array();
            skipSpace();
            if (*p_ == '}' || *p_ == ']') {
              ++p_;
              break;
            }
            open.push_back(&container);
            step = c == '{' ? Step::Key : Step::Value;
          } else if (c == '"') {
            slot() = string();
          } else if (c == 't') {
            p_ += 4;
            slot() = true;
          } else if (c == 'f') {
            p_ += 5;
            slot() = false;
          } else if (c == 'n') {
            p_ += 4;
            slot() = nullptr;
          } else {
            slot() = number();
          }
          break;
        }
        case Step::Key:
          skipSpace();
          key = string();
          skipSpace();
          ++p_;  // ':'
          step = Step::Value;
          break;
        case Step::After:
          if (open.empty()) return root;
          skipSpace();
          if (*p_ == ',') {
            ++p_;
            step = open.back()->is_object() ? Step::Key : Step::Value;
          } else {
            ++p_;  // '}' or ']'
            open.pop_back();
          }
          break;
      }
    }
  }

 private:
  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  // The string whose opening quote is next, copied whole when it holds no
  // escape.
  std::string string() {
    const char* start = ++p_;
    bool escaped = false;
    while (true) {
      while (end_ - p_ >= 8 && json_text::quoteFreeRun(p_)) p_ += 8;
      char c = *p_;
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        // The escaped character (or the first of four hex digits) is never
        // a quote that ends the string.
        p_ += 2;
      } else {
        ++p_;
      }
    }
    std::string_view raw(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return escaped ? json_text::unescape(raw) : std::string(raw);
  }

  // As the parser reads numbers: a whole number is unsigned when it has no
  // sign and fits, signed when it has one and fits, and otherwise, like any
  // number with a fraction or an exponent, a double.
  Json number() {
    const char* start = p_;
    bool whole = true;
    while (p_ != end_ &&
           (isDigit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
      if (!isDigit(*p_) && *p_ != '-') whole = false;
      // A '-' after the first byte only follows an exponent's 'e'.
      ++p_;
    }
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    if (whole) {
      if (text.front() == '-') {
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && end == text.data() + text.size()) return v;
      } else {
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && end == text.data() + text.size()) return v;
      }
    }
    return json_text::toDouble(text);
  }

  const char* p_;
  const char* end_;
};

}  // namespace

Json checkedTree(std::string_view text) { return TreeBuilder(text).build(); }

}  // namespace quorlane::util
