#pragma once
// A UTF-8 check of the fuzz targets' own, independent of the server's
// validator: it decodes code point by code point and checks the value each
// sequence gives, rather than the byte ranges the validator checks.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorlane::fuzz {

inline bool decodesAsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<std::uint8_t>(s[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      cp = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      cp = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<std::uint8_t>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

// The close codes a peer may put in its close frame: the registered ones
// (1004-1006 and 1015 never go on the wire) and the ranges for libraries
// and applications.
inline bool peerMaySend(std::uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  for (int ok : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014}) {
    if (code == ok) return true;
  }
  return false;
}

}  // namespace quorlane::fuzz
