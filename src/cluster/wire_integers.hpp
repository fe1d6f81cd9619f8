#pragma once
// Fixed-size big-endian integers in the link's binary layouts.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlane::cluster {

inline void appendU64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// `bytes` holds at least eight bytes; the first eight are read.
inline std::uint64_t readU64(std::string_view bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

}  // namespace quorlane::cluster
