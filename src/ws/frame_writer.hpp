#pragma once
// Frames from server to client (RFC 6455): never masked. Several messages
// can be framed back to back into one buffer and leave in one write.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ws/opcode.hpp"

namespace quorlane::ws {

// Two fixed bytes and up to eight of extended length.
inline constexpr std::size_t kMaxServerHeaderBytes = 10;

struct FrameHeader {
  std::array<char, kMaxServerHeaderBytes> bytes{};
  std::uint8_t size = 0;  // 2, 4 or 10

  std::string_view view() const { return {bytes.data(), size}; }
};

// The header of a frame of `payloadSize` bytes, in the shortest length form.
// `fin` is false for every fragment of a message but the last; control
// frames are always final and carry at most kMaxControlPayload bytes.
FrameHeader frameHeader(Opcode opcode, std::uint64_t payloadSize, bool fin = true) noexcept;

// Appends one whole frame, header and payload, to `out`.
void appendFrame(std::string& out, Opcode opcode, std::string_view payload, bool fin = true);

// A close frame. kCloseNoStatus gives one without a payload (the answer to a
// close that carried no code); otherwise the code, then the reason cut at a
// character boundary to fit the control frame's 125 bytes (`reason` must be
// valid UTF-8).
void appendCloseFrame(std::string& out, std::uint16_t code, std::string_view reason = {});

// The answer to a ping: its payload (at most kMaxControlPayload bytes; a
// longer one is cut).
void appendPongFrame(std::string& out, std::string_view payload);

}  // namespace quorlane::ws
