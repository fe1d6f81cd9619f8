#include "util/envelope_scanner.hpp"

#include <cmath>
#include <cstdint>

#include "util/checked_json.hpp"
#include "util/json_text.hpp"

namespace quorlane::util {

namespace {

using json_text::codeUnit;
using json_text::isDigit;
using json_text::isSpace;
using json_text::plainRun;
using json_text::unescape;

unsigned byteAt(const char* p) { return static_cast<unsigned char>(*p); }

// The value a number's text gives as a double is finite: the parser refuses
// one that overflows. Only a number this long can, so the others are spared
// the conversion.
bool finiteNumber(const char* start, const char* end, std::size_t intDigits, std::size_t expDigits) {
  if (expDigits == 0 && intDigits < 300) return true;
  if (expDigits > 0 && expDigits <= 2 && intDigits < 200) return true;
  return std::isfinite(json_text::toDouble(std::string_view(start, static_cast<std::size_t>(end - start))));
}

class Scanner {
 public:
  Scanner(const char* p, const char* end) : p_(p), end_(end) {}

  const char* at() const { return p_; }
  bool atEnd() const { return p_ == end_; }
  char peek() const { return *p_; }
  void skip() { ++p_; }
  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }
  // Takes `c` when it comes next (after white space).
  bool take(char c) {
    skipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // A string whose opening quote is next; `escaped` tells whether it holds
  // a backslash. Leaves p_ past the closing quote.
  bool string(bool& escaped) {
    ++p_;
    escaped = false;
    while (true) {
      while (end_ - p_ >= 8 && plainRun(p_)) p_ += 8;
      if (p_ == end_) return false;
      unsigned c = byteAt(p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++p_;
      } else if (!utf8()) {
        return false;
      }
    }
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    const char* intStart = p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && isDigit(*p_)) ++p_;
    } else {
      return false;
    }
    auto intDigits = static_cast<std::size_t>(p_ - intStart);
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    std::size_t expDigits = 0;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* expStart = p_;
      while (p_ != end_ && isDigit(*p_)) ++p_;
      expDigits = static_cast<std::size_t>(p_ - expStart);
      if (expDigits == 0) return false;
    }
    return finiteNumber(start, p_, intDigits, expDigits);
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

 private:
  // A backslash is next.
  bool escape() {
    if (end_ - p_ < 2) return false;
    char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    int unit = codeUnit(p_, end_);
    if (unit < 0) return false;
    p_ += 4;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    // A high surrogate needs its low one, escaped, right after it.
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    int low = codeUnit(p_ + 2, end_);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    p_ += 6;
    return true;
  }

  // A byte past ASCII is next: one whole, well-formed UTF-8 sequence (no
  // overlong forms, no surrogates, nothing past U+10FFFF).
  bool utf8() {
    unsigned lead = byteAt(p_);
    unsigned lo = 0x80, hi = 0xBF;
    std::size_t tail = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      tail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      tail = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      tail = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end_ - p_) <= tail) return false;
    unsigned second = byteAt(p_ + 1);
    if (second < lo || second > hi) return false;
    for (std::size_t i = 2; i <= tail; ++i) {
      unsigned b = byteAt(p_ + i);
      if (b < 0x80 || b > 0xBF) return false;
    }
    p_ += tail + 1;
    return true;
  }

  const char* p_;
  const char* end_;
};

// Which top-level key a member has, for the two the hub reads.
enum class Member { Other, Type, Payload };

Member memberOf(std::string_view raw, bool escaped) {
  if (escaped) {
    std::string text = unescape(raw);
    return text == "type" ? Member::Type : text == "payload" ? Member::Payload : Member::Other;
  }
  return raw == "type" ? Member::Type : raw == "payload" ? Member::Payload : Member::Other;
}

}  // namespace

EnvelopeScan::EnvelopeScan(std::string_view text) {
  verdict_ = scan(text);
  // What a text that is not JSON seemed to hold means nothing.
  if (verdict_ == Verdict::Invalid) {
    typeView_ = {};
    typeText_.clear();
    typeEscaped_ = false;
    payload_ = {};
  }
}

EnvelopeScan::Verdict EnvelopeScan::scan(std::string_view text) {
  constexpr Verdict kInvalid = Verdict::Invalid;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // The parser skips a byte order mark at the very start, and only a whole
  // one.
  if (begin != end && byteAt(begin) == 0xEF) {
    if (end - begin < 3 || byteAt(begin + 1) != 0xBB || byteAt(begin + 2) != 0xBF) return kInvalid;
    begin += 3;
  }
  Scanner s(begin, end);

  // The open containers, innermost last. The parser has no depth limit (it
  // keeps its own stack), so neither has this.
  std::string open;
  // The top-level member whose value is being read.
  Member member = Member::Other;
  const char* memberStart = nullptr;
  bool memberEscaped = false;
  bool topIsObject = false;

  enum class Step { Value, Key, After };
  Step step = Step::Value;
  while (true) {
    switch (step) {
      case Step::Value: {
        s.skipSpace();
        if (s.atEnd()) return kInvalid;
        if (open.size() == 1 && topIsObject) memberStart = s.at();
        if (open.empty()) topIsObject = s.peek() == '{';
        char c = s.peek();
        step = Step::After;
        if (c == '{' || c == '[') {
          s.skip();
          open += c;
          char close = c == '{' ? '}' : ']';
          if (!s.take(close)) {
            step = c == '{' ? Step::Key : Step::Value;
            break;
          }
          open.pop_back();
        } else if (c == '"') {
          bool escaped = false;
          if (!s.string(escaped)) return kInvalid;
          memberEscaped = escaped;
        } else if (c == '-' || isDigit(c)) {
          if (!s.number()) return kInvalid;
        } else if (c == 't') {
          if (!s.literal("true")) return kInvalid;
        } else if (c == 'f') {
          if (!s.literal("false")) return kInvalid;
        } else if (c == 'n') {
          if (!s.literal("null")) return kInvalid;
        } else {
          return kInvalid;
        }
        break;
      }
      case Step::Key: {
        s.skipSpace();
        if (s.atEnd() || s.peek() != '"') return kInvalid;
        const char* keyStart = s.at();
        bool escaped = false;
        if (!s.string(escaped)) return kInvalid;
        if (open.size() == 1) {
          member = memberOf(std::string_view(keyStart + 1, static_cast<std::size_t>(s.at() - keyStart - 2)),
                            escaped);
        }
        if (!s.take(':')) return kInvalid;
        step = Step::Value;
        break;
      }
      case Step::After: {
        if (open.size() == 1 && topIsObject && memberStart != nullptr) {
          // A member of the top-level object is complete: a later one of
          // the same key replaces what an earlier one gave.
          std::string_view value(memberStart, static_cast<std::size_t>(s.at() - memberStart));
          if (member == Member::Type) {
            bool isString = value.front() == '"';
            typeEscaped_ = isString && memberEscaped;
            typeView_ = isString ? value.substr(1, value.size() - 2) : std::string_view();
            typeText_ = typeEscaped_ ? unescape(typeView_) : std::string();
          } else if (member == Member::Payload) {
            payload_ = value.front() == '{' ? value : std::string_view();
          }
          memberStart = nullptr;
        }
        s.skipSpace();
        if (open.empty()) {
          // Only white space may follow, up to the end or a NUL byte, which
          // the parser takes for the end of its input.
          if (!s.atEnd() && s.peek() != '\0') return kInvalid;
          return topIsObject ? Verdict::Object : Verdict::NotObject;
        }
        if (s.atEnd()) return kInvalid;
        char c = s.peek();
        char close = open.back() == '{' ? '}' : ']';
        if (c == ',') {
          s.skip();
          step = open.back() == '{' ? Step::Key : Step::Value;
        } else if (c == close) {
          s.skip();
          open.pop_back();
        } else {
          return kInvalid;
        }
        break;
      }
    }
  }
}

Json EnvelopeScan::payloadTree() const {
  if (payload_.empty()) return nullptr;
  return checkedTree(payload_);
}

}  // namespace quorlane::util
