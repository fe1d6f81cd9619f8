#include "ws/utf8_validator.hpp"

#include <cstring>

namespace quorlane::ws {

bool Utf8Validator::feed(std::string_view bytes) noexcept {
  if (pending_ == kFailed) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (pending_ == 0) {
      // Game messages are JSON, mostly ASCII: skip it a word at a time.
      while (end - p >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
        p += 8;
      }
      if (p == end) break;
      std::uint8_t lead = *p++;
      if (lead < 0x80) continue;
      low_ = 0x80;
      high_ = 0xbf;
      if (lead >= 0xc2 && lead <= 0xdf) {
        pending_ = 1;
      } else if (lead >= 0xe0 && lead <= 0xef) {
        pending_ = 2;
        if (lead == 0xe0) low_ = 0xa0;   // below: overlong
        if (lead == 0xed) high_ = 0x9f;  // above: surrogates
      } else if (lead >= 0xf0 && lead <= 0xf4) {
        pending_ = 3;
        if (lead == 0xf0) low_ = 0x90;   // below: overlong
        if (lead == 0xf4) high_ = 0x8f;  // above: beyond U+10FFFF
      } else {
        // A continuation byte without a lead, 0xC0/0xC1 (always overlong),
        // or 0xF5-0xFF (beyond U+10FFFF or never used).
        pending_ = kFailed;
        return false;
      }
      continue;
    }
    std::uint8_t next = *p++;
    if (next < low_ || next > high_) {
      pending_ = kFailed;
      return false;
    }
    low_ = 0x80;
    high_ = 0xbf;
    --pending_;
  }
  return true;
}

bool isValidUtf8(std::string_view text) noexcept {
  Utf8Validator v;
  return v.feed(text) && v.complete();
}

}  // namespace quorlane::ws
