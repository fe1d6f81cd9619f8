// Server frames: the header in each length form at its edges, the examples
// of RFC 6455, and close and pong frames.

#include "ws/frame_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ws/close_code.hpp"
#include "ws/utf8_validator.hpp"

namespace quorlane::ws {
namespace {

using namespace std::string_literals;

TEST(FrameWriterTest, HeaderUsesTheShortestLengthForm) {
  struct Case {
    std::uint64_t size;
    std::string header;
  };
  const std::vector<Case> cases = {
      {0, "\x82\x00"s},
      {125, "\x82\x7d"s},
      {126, "\x82\x7e\x00\x7e"s},
      {256, "\x82\x7e\x01\x00"s},  // RFC 6455's 256-byte example
      {65535, "\x82\x7e\xff\xff"s},
      {65536, "\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00"s},  // and its 64 KiB one
      {(1ull << 32) + 5, "\x82\x7f\x00\x00\x00\x01\x00\x00\x00\x05"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameHeader(Opcode::Binary, c.size).view(), c.header) << c.size;
  }
  EXPECT_EQ(frameHeader(Opcode::Text, 3, false).view(), "\x01\x03"s);
}

TEST(FrameWriterTest, RfcExamples) {
  std::string out;
  appendFrame(out, Opcode::Text, "Hello");
  EXPECT_EQ(out, "\x81\x05\x48\x65\x6c\x6c\x6f");

  out.clear();
  appendFrame(out, Opcode::Text, "Hel", false);
  appendFrame(out, Opcode::Continuation, "lo");
  EXPECT_EQ(out, "\x01\x03\x48\x65\x6c\x80\x02\x6c\x6f");

  out.clear();
  appendFrame(out, Opcode::Ping, "Hello");
  appendPongFrame(out, "Hello");
  EXPECT_EQ(out, "\x89\x05\x48\x65\x6c\x6c\x6f\x8a\x05\x48\x65\x6c\x6c\x6f");
}

TEST(FrameWriterTest, FramesQueueBackToBack) {
  std::string out = "kept";
  appendFrame(out, Opcode::Text, "a");
  appendFrame(out, Opcode::Binary, std::string(300, 'b'));
  appendCloseFrame(out, kCloseNormal);
  EXPECT_EQ(out, "kept\x81\x01"s + "a" + "\x82\x7e\x01\x2c"s + std::string(300, 'b') + "\x88\x02\x03\xe8"s);
}

TEST(FrameWriterTest, CloseFrames) {
  std::string out;
  appendCloseFrame(out, kCloseTooBig, "too big");
  EXPECT_EQ(out, "\x88\x09\x03\xf1too big"s);

  out.clear();
  appendCloseFrame(out, kCloseNoStatus, "ignored");
  EXPECT_EQ(out, "\x88\x00"s);

  // A reason too long for the frame is cut before the character that would
  // not fit whole: 61 two-byte characters fill 122 of the 123 bytes.
  std::string reason;
  for (int i = 0; i < 70; ++i) reason += "é";
  out.clear();
  appendCloseFrame(out, kCloseNormal, reason);
  ASSERT_EQ(out.size(), 2u + 2u + 122u);
  EXPECT_EQ(static_cast<std::uint8_t>(out[1]), 124);
  EXPECT_TRUE(isValidUtf8(out.substr(4)));

  out.clear();
  appendCloseFrame(out, kCloseNormal, std::string(200, 'r'));
  EXPECT_EQ(out.size(), 2u + 125u);
}

TEST(FrameWriterTest, PongKeepsAtMostAControlFramesPayload) {
  std::string out;
  appendPongFrame(out, std::string(200, 'p'));
  EXPECT_EQ(out, "\x8a\x7d"s + std::string(125, 'p'));
}

}  // namespace
}  // namespace quorlane::ws
