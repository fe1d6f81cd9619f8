#pragma once
// XOR masking of frame payloads (client-to-server frames are masked with a
// four-byte key that changes per frame).

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorlane::ws {

using MaskKey = std::array<std::uint8_t, 4>;

// Masks or unmasks `size` bytes in place. `phase` (0-3) is the key byte that
// applies to data[0]: a payload that arrives in pieces continues the key
// where the previous piece stopped, at (phase + size) % 4.
void applyMask(char* data, std::size_t size, const MaskKey& key, unsigned phase) noexcept;

}  // namespace quorlane::ws
