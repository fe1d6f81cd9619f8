#pragma once
// UTF-8 validation of text that arrives in pieces: a code point may be split
// between two frames, or between two reads of one frame.

#include <cstdint>
#include <string_view>

namespace quorlane::ws {

// Accepts exactly the well-formed sequences of the Unicode standard: no
// overlong forms, no surrogates (U+D800-U+DFFF), nothing above U+10FFFF.
class Utf8Validator {
 public:
  // Checks the next bytes of the text. False as soon as the text so far
  // cannot begin a valid one; after that the validator stays failed until
  // reset().
  bool feed(std::string_view bytes) noexcept;
  // True when everything fed is valid and ends on a code point boundary.
  bool complete() const noexcept { return pending_ == 0; }
  void reset() noexcept { *this = Utf8Validator(); }

 private:
  static constexpr std::uint8_t kFailed = 0xff;
  // Continuation bytes still owed by the current code point (kFailed once
  // the text is invalid), and the range the next one must fall in: only the
  // byte after a lead byte has a narrower range than 0x80-0xBF.
  std::uint8_t pending_ = 0;
  std::uint8_t low_ = 0x80;
  std::uint8_t high_ = 0xbf;
};

bool isValidUtf8(std::string_view text) noexcept;

}  // namespace quorlane::ws
