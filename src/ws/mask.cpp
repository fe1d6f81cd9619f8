#include "ws/mask.hpp"

#include <cstring>

namespace quorlane::ws {

void applyMask(char* data, std::size_t size, const MaskKey& key, unsigned phase) noexcept {
  // Eight key bytes starting at the phase: since eight is a multiple of four,
  // every eight-byte word of the payload uses the same ones.
  std::uint8_t wide[8];
  for (unsigned i = 0; i < 8; ++i) wide[i] = key[(phase + i) & 3];
  std::uint64_t word = 0;
  std::memcpy(&word, wide, sizeof word);

  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, data + i, sizeof chunk);
    chunk ^= word;
    std::memcpy(data + i, &chunk, sizeof chunk);
  }
  for (; i < size; ++i) data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ wide[i & 7]);
}

}  // namespace quorlane::ws
