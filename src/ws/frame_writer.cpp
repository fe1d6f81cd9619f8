/*
 * Builds outgoing frames by appending bytes to a string the caller owns. The close and pong
 * helpers first fit their payload to the control frame limit, then go through appendFrame, which
 * gets its header from frameHeader. No state is kept between calls, so frames lie in the buffer in
 * call order.
 */
#include "ws/frame_writer.hpp"

#include "ws/close_code.hpp"

namespace quorlane::ws {

FrameHeader frameHeader(Opcode opcode, std::uint64_t payloadSize, bool fin) noexcept {
  FrameHeader h;
  h.bytes[0] = static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode));
  std::size_t extended = 0;
  if (payloadSize < 126) {
    h.bytes[1] = static_cast<char>(payloadSize);
  } else if (payloadSize <= 0xffff) {
    h.bytes[1] = 126;
    extended = 2;
  } else {
    h.bytes[1] = 127;
    extended = 8;
  }
  // Network byte order.
  for (std::size_t i = 0; i < extended; ++i) {
    // The highest byte goes first: for 300 (0x012c) `extended` is 2, so the shifts are 8 and 0 and
    // the bytes 0x01, 0x2c.
    h.bytes[2 + i] = static_cast<char>(payloadSize >> (8 * (extended - 1 - i)));
  }
  h.size = static_cast<std::uint8_t>(2 + extended);
  return h;
}

void appendFrame(std::string& out, Opcode opcode, std::string_view payload, bool fin) {
  const FrameHeader h = frameHeader(opcode, payload.size(), fin);
  out.append(h.bytes.data(), h.size);
  out.append(payload);
}

void appendCloseFrame(std::string& out, std::uint16_t code, std::string_view reason) {
  if (code == kCloseNoStatus) {
    appendFrame(out, Opcode::Close, {});
    return;
  }
  constexpr std::size_t kMaxReason = kMaxControlPayload - 2;
  if (reason.size() > kMaxReason) {
    // `reason[cut]` is the first byte left out. If a three-byte character starts at 122, cut goes
    // from 123 to 122 and the whole character is dropped.
    std::size_t cut = kMaxReason;
    // Back up over continuation bytes to the start of the character.
    while (cut > 0 && (static_cast<std::uint8_t>(reason[cut]) & 0xc0) == 0x80) --cut;
    reason = reason.substr(0, cut);
  }
  char payload[kMaxControlPayload];
  payload[0] = static_cast<char>(code >> 8);
  payload[1] = static_cast<char>(code & 0xff);
  reason.copy(payload + 2, reason.size());
  appendFrame(out, Opcode::Close, std::string_view(payload, 2 + reason.size()));
}

void appendPongFrame(std::string& out, std::string_view payload) {
  appendFrame(out, Opcode::Pong, payload.substr(0, kMaxControlPayload));
}

}  // namespace quorlane::ws
