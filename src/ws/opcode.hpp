#pragma once
// The frame opcodes of the WebSocket protocol (RFC 6455), shared by the
// reader of client frames and the writer of server frames.

#include <cstddef>
#include <cstdint>

namespace quorlane::ws {

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

// Close, ping and pong: never fragmented, at most this many payload bytes.
inline constexpr std::size_t kMaxControlPayload = 125;

constexpr bool isControl(Opcode op) { return (static_cast<std::uint8_t>(op) & 0x8) != 0; }

}  // namespace quorlane::ws
