#pragma once
// Client frames built by hand, and a reading of a byte stream through a
// FrameReader that compares every way the stream can arrive: whole, in two
// pieces cut at each position, and one byte at a time.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ws/frame_reader.hpp"

namespace quorlane::ws {

inline constexpr std::uint8_t kFin = 0x80;
inline constexpr std::uint8_t kTextFrame = kFin | 0x1;
inline constexpr std::uint8_t kBinaryFrame = kFin | 0x2;
inline constexpr std::uint8_t kCloseFrame = kFin | 0x8;
inline constexpr std::uint8_t kPingFrame = kFin | 0x9;
inline constexpr std::uint8_t kPongFrame = kFin | 0xA;
inline constexpr MaskKey kTestKey = {0x37, 0xfa, 0x21, 0x3d};

// How the payload length is written: in the fewest bytes, or padded to the
// 16-bit or 64-bit field whatever the value.
enum class LengthForm { Shortest, Bits16, Bits64 };

inline std::string clientHeader(std::uint8_t first, std::uint64_t length,
                                LengthForm form = LengthForm::Shortest, bool masked = true) {
  if (form == LengthForm::Shortest) {
    form = length < 126 ? LengthForm::Shortest : length <= 0xffff ? LengthForm::Bits16 : LengthForm::Bits64;
  }
  std::string h(1, static_cast<char>(first));
  const char maskBit = masked ? '\x80' : '\0';
  const int extended = form == LengthForm::Bits16 ? 2 : form == LengthForm::Bits64 ? 8 : 0;
  h += static_cast<char>(maskBit | (extended == 2 ? 126 : extended == 8 ? 127 : static_cast<int>(length)));
  for (int i = extended - 1; i >= 0; --i) h += static_cast<char>(length >> (8 * i));
  if (masked) h.append(kTestKey.begin(), kTestKey.end());
  return h;
}

// A whole frame, masked with kTestKey one byte at a time.
inline std::string clientFrame(std::uint8_t first, std::string_view payload,
                               LengthForm form = LengthForm::Shortest, bool masked = true) {
  std::string frame = clientHeader(first, payload.size(), form, masked);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame += masked ? static_cast<char>(payload[i] ^ kTestKey[i % 4]) : payload[i];
  }
  return frame;
}

// A close frame's payload: the code in network order, then the reason.
inline std::string closePayload(std::uint16_t code, std::string_view reason = {}) {
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  p += reason;
  return p;
}

inline Event textEvent(std::string s) { return {EventKind::Text, 0, std::move(s)}; }
inline Event binaryEvent(std::string s) { return {EventKind::Binary, 0, std::move(s)}; }
inline Event pingEvent(std::string s) { return {EventKind::Ping, 0, std::move(s)}; }
inline Event pongEvent(std::string s) { return {EventKind::Pong, 0, std::move(s)}; }
inline Event closeEvent(std::uint16_t code, std::string reason = {}) {
  return {EventKind::Close, code, std::move(reason)};
}
inline Event errorEvent(std::uint16_t code) { return {EventKind::Error, code, {}}; }

// Feeds the stream in pieces that end at each of `cuts` (ascending), then
// the rest, and collects the events.
inline std::vector<Event> readInPieces(FrameReader::Limits limits, std::string_view stream,
                                       const std::vector<std::size_t>& cuts) {
  FrameReader reader(limits);
  std::vector<Event> events;
  std::size_t from = 0;
  auto feed = [&](std::size_t to) {
    std::string_view piece = stream.substr(from, to - from);
    from = to;
    while (!piece.empty()) {
      Event e = reader.next(piece);
      if (e.kind == EventKind::NeedMore) {
        EXPECT_TRUE(piece.empty()) << "NeedMore with input left";
        break;
      }
      events.push_back(std::move(e));
      // Between messages nothing stays allocated.
      if (reader.idle()) {
        EXPECT_EQ(reader.heapBytes(), 0u);
      }
    }
  };
  for (std::size_t cut : cuts) feed(cut);
  feed(stream.size());
  return events;
}

// The stream must give `expected` whole, cut in two at every position, and
// fed one byte at a time.
inline void expectEvents(FrameReader::Limits limits, std::string_view stream,
                         const std::vector<Event>& expected) {
  // Only the first reading that differs is reported: the others would
  // mostly repeat it.
  std::vector<std::vector<std::size_t>> cutLists = {{}};
  for (std::size_t cut = 1; cut < stream.size(); ++cut) cutLists.push_back({cut});
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  cutLists.push_back(everyByte);
  for (const auto& cuts : cutLists) {
    const std::vector<Event> got = readInPieces(limits, stream, cuts);
    if (got != expected) {
      ADD_FAILURE() << "read "
                    << (cuts.empty()       ? "whole"
                        : cuts.size() == 1 ? "in two pieces"
                                           : "byte by byte")
                    << (cuts.size() == 1 ? " cut at " + std::to_string(cuts[0]) : "") << ": got "
                    << ::testing::PrintToString(got) << ", expected " << ::testing::PrintToString(expected);
      return;
    }
  }
}

}  // namespace quorlane::ws
