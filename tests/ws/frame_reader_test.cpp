// The reader against hand-built client frames: what each stream gives, and
// that it gives the same however the stream is cut into pieces.

#include "ws/frame_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_frames.hpp"
#include "ws/close_code.hpp"

namespace quorlane::ws {
namespace {

using namespace std::string_literals;

// Text bound first, then binary, in bytes. No case that keeps this default expects 1009, the code
// for a message that is too big.
constexpr FrameReader::Limits kLimits{1024, 1024};

// A stream of client bytes and the complete list of events it must give. An event too many fails
// the case just as a missing one does.
struct Case {
  std::string name;
  std::string stream;
  std::vector<Event> expected;
  // Last, so that cases with no interest in size can leave it out.
  FrameReader::Limits limits = kLimits;
};

// Each stream is read whole, cut at every position and byte by byte. The 11-byte masked "Hello" is
// thus read 12 times: once whole, 10 times in two pieces and once in single bytes.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectEvents(c.limits, c.stream, c.expected);
  }
}

// Spans several eight-byte words but stays under 126 bytes, so its header still has the short
// length.
const std::string kLong = "a text longer than a few words, so that whole eight-byte words are unmasked";

TEST(FrameReaderTest, Messages) {
  // A first byte of 0x01 or 0x02 opens a message without ending it, 0x00 continues it, and kFin
  // alone is the last continuation. The message comes out as one event at its last frame, so a
  // ping or pong sent between fragments comes out before it. A padded length is accepted for data
  // but not for control frames, even when the value is only 5.
  runCases({
      {"text", clientFrame(kTextFrame, "Hello"), {textEvent("Hello")}},
      {"binary with any bytes",
       clientFrame(kBinaryFrame, "\x00\xff\xc0\xaf"s),
       {binaryEvent("\x00\xff\xc0\xaf"s)}},
      {"empty text", clientFrame(kTextFrame, ""), {textEvent("")}},
      {"long text", clientFrame(kTextFrame, kLong), {textEvent(kLong)}},
      {"back to back",
       clientFrame(kTextFrame, "one") + clientFrame(kBinaryFrame, "two") + clientFrame(kTextFrame, kLong),
       {textEvent("one"), binaryEvent("two"), textEvent(kLong)}},
      {"fragments",
       clientFrame(0x01, "Hel") + clientFrame(0x00, "") + clientFrame(kFin, "lo"),
       {textEvent("Hello")}},
      {"binary fragments",
       clientFrame(0x02, "\xff"s) + clientFrame(kFin, "\xfe"s),
       {binaryEvent("\xff\xfe"s)}},
      {"control frames between fragments",
       clientFrame(0x01, "Hel") + clientFrame(kPingFrame, "p") + clientFrame(0x00, "l") +
           clientFrame(kPongFrame, "") + clientFrame(kFin, "o"),
       {pingEvent("p"), pongEvent(""), textEvent("Hello")}},
      {"ping and pong",
       clientFrame(kPingFrame, "") + clientFrame(kPongFrame, std::string(125, 'x')),
       {pingEvent(""), pongEvent(std::string(125, 'x'))}},
      // The length in more bytes than needed is accepted.
      {"16-bit length for 5 bytes",
       clientFrame(kTextFrame, "Hello", LengthForm::Bits16),
       {textEvent("Hello")}},
      {"64-bit length for 5 bytes",
       clientFrame(kTextFrame, "Hello", LengthForm::Bits64),
       {textEvent("Hello")}},
      {"16-bit length of a ping", clientFrame(kPingFrame, "Hello", LengthForm::Bits16), {errorEvent(1002)}},
  });
}

TEST(FrameReaderTest, CloseFrames) {
  // An empty payload gives kCloseNoStatus, while a single byte is too short for a code and is an
  // error. A close ends the reading even with a message half received: the fragment "Hel" gives no
  // event.
  std::vector<Case> cases = {
      {"without a code", clientFrame(kCloseFrame, ""), {closeEvent(kCloseNoStatus)}},
      {"with a reason", clientFrame(kCloseFrame, closePayload(1000, "bye é")), {closeEvent(1000, "bye é")}},
      {"nothing read after it",
       clientFrame(kCloseFrame, closePayload(1001)) + clientFrame(kTextFrame, "late"),
       {closeEvent(1001)}},
      {"between fragments",
       clientFrame(0x01, "Hel") + clientFrame(kCloseFrame, closePayload(1000)),
       {closeEvent(1000)}},
      {"one byte of payload", clientFrame(kCloseFrame, "\x03"), {errorEvent(1002)}},
      {"reason not UTF-8", clientFrame(kCloseFrame, closePayload(1000, "\xc0\xaf")), {errorEvent(1007)}},
      {"reason cut in a character", clientFrame(kCloseFrame, closePayload(1000, "\xc3")), {errorEvent(1007)}},
  };
  // The accepted codes include both ends of the 3000 to 4999 range.
  for (int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 4999}) {
    cases.push_back({"code " + std::to_string(code),
                     clientFrame(kCloseFrame, closePayload(static_cast<std::uint16_t>(code), "r")),
                     {closeEvent(static_cast<std::uint16_t>(code), "r")}});
  }
  // 999, 2999 and 5000 lie just outside the accepted ranges. 1005, 1006 and 1015 may be reported
  // locally but not sent in a frame.
  for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
    cases.push_back({"code " + std::to_string(code),
                     clientFrame(kCloseFrame, closePayload(static_cast<std::uint16_t>(code))),
                     {errorEvent(1002)}});
  }
  runCases(cases);
}

TEST(FrameReaderTest, ProtocolErrors) {
  // A valid frame after each bad one shows that the reader stops at the fault.
  const std::string after = clientFrame(kTextFrame, "after");
  // An open message admits only continuations and control frames, and a continuation needs an open
  // message. The length of 2^63 is also far past the 1024-byte bound, yet the answer must be 1002
  // and not 1009, so the top bit has to be judged before the size.
  std::vector<Case> cases = {
      {"unmasked", clientFrame(kTextFrame, "Hello", LengthForm::Shortest, false) + after, {errorEvent(1002)}},
      {"ping not final", clientFrame(0x09, "p") + after, {errorEvent(1002)}},
      {"close not final", clientFrame(0x08, "") + after, {errorEvent(1002)}},
      {"ping of 126 bytes", clientFrame(kPingFrame, std::string(126, 'x')) + after, {errorEvent(1002)}},
      {"continuation with no message", clientFrame(kFin, "lo") + after, {errorEvent(1002)}},
      {"text inside a message",
       clientFrame(0x01, "Hel") + clientFrame(kTextFrame, "x") + after,
       {errorEvent(1002)}},
      {"binary inside a message",
       clientFrame(0x01, "Hel") + clientFrame(0x02, "x") + after,
       {errorEvent(1002)}},
      {"continuation after the message ended",
       clientFrame(kTextFrame, "a") + clientFrame(kFin, "b") + after,
       {textEvent("a"), errorEvent(1002)}},
      {"64-bit length with the top bit",
       clientHeader(kBinaryFrame, 1ull << 63, LengthForm::Bits64) + after,
       {errorEvent(1002)}},
  };
  // One bit at a time on a final text frame: 0x81 with 0x40 gives 0xC1.
  for (std::uint8_t rsv : {0x40, 0x20, 0x10}) {
    cases.push_back({"reserved bit " + std::to_string(rsv),
                     clientFrame(static_cast<std::uint8_t>(kTextFrame | rsv), "x") + after,
                     {errorEvent(1002)}});
  }
  // All opcodes except 0, 1, 2, 8, 9 and 0xA. The frames are final, masked and empty, so only the
  // opcode can be at fault.
  for (std::uint8_t op : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF}) {
    cases.push_back({"opcode " + std::to_string(op),
                     clientFrame(static_cast<std::uint8_t>(kFin | op), "") + after,
                     {errorEvent(1002)}});
  }
  runCases(cases);
}

TEST(FrameReaderTest, TextMustBeUtf8) {
  // A character left incomplete is an error only when the message ends. A byte that can never be
  // valid is reported at once, which is why the case with a ping expects no ping event.
  std::vector<Case> cases = {
      {"overlong", clientFrame(kTextFrame, "a\xc0\xaf"), {errorEvent(1007)}},
      {"surrogate", clientFrame(kTextFrame, "\xed\xa0\x80"), {errorEvent(1007)}},
      {"beyond U+10FFFF", clientFrame(kTextFrame, "\xf4\x90\x80\x80"), {errorEvent(1007)}},
      {"ends inside a character", clientFrame(kTextFrame, "\xe2\x82"), {errorEvent(1007)}},
      {"fragments end inside a character",
       clientFrame(0x01, "a") + clientFrame(kFin, "\xe2\x82"),
       {errorEvent(1007)}},
      // Found in the first fragment, without waiting for the message to end.
      {"bad first fragment", clientFrame(0x01, "\xff"), {errorEvent(1007)}},
      {"bad byte before a ping", clientFrame(0x01, "\xff") + clientFrame(kPingFrame, ""), {errorEvent(1007)}},
  };
  // A four-byte character cut across two or three fragments, at every place.
  const std::string smile = "\xf0\x9f\x98\x80";
  // a and b are the two cut points: a = 1, b = 3 splits the character into 1, 2 and 1 bytes. Equal
  // values make the middle fragment empty, so the decoding state must also survive a frame with no
  // payload. There are 15 such pairs.
  for (std::size_t a = 0; a <= 4; ++a) {
    for (std::size_t b = a; b <= 4; ++b) {
      cases.push_back({"split " + std::to_string(a) + "/" + std::to_string(b),
                       clientFrame(0x01, "<" + smile.substr(0, a)) +
                           clientFrame(0x00, smile.substr(a, b - a)) +
                           clientFrame(kFin, smile.substr(b) + ">"),
                       {textEvent("<" + smile + ">")}});
    }
  }
  runCases(cases);
}

TEST(FrameReaderTest, SizeBounds) {
  const FrameReader::Limits small{8, 16};
  // The sum is checked at each header: 5 bytes held and 4 announced make 9, over the text bound of
  // 8, before any of the 4 arrive. A continuation does not name its type, so the bound follows the
  // opening frame: 10 and 6 binary bytes pass at 16.
  runCases({
      {"text at the bound", clientFrame(kTextFrame, "12345678"), {textEvent("12345678")}, small},
      {"text past it", clientFrame(kTextFrame, "123456789"), {errorEvent(1009)}, small},
      {"binary has its own bound",
       clientFrame(kBinaryFrame, std::string(16, 'b')),
       {binaryEvent(std::string(16, 'b'))},
       small},
      {"binary past it", clientFrame(kBinaryFrame, std::string(17, 'b')), {errorEvent(1009)}, small},
      // Refused on the header alone: none of the payload is ever sent.
      {"a header announcing a terabyte", clientHeader(kBinaryFrame, 1ull << 40), {errorEvent(1009)}, small},
      {"fragments adding up past the bound",
       clientFrame(0x01, "12345") + clientHeader(kFin, 4),
       {errorEvent(1009)},
       small},
      {"fragments up to the bound",
       clientFrame(0x01, "12345") + clientFrame(kFin, "678"),
       {textEvent("12345678")},
       small},
      {"binary fragments count against the binary bound",
       clientFrame(0x02, std::string(10, 'b')) + clientFrame(kFin, std::string(6, 'b')),
       {binaryEvent(std::string(16, 'b'))},
       small},
      {"control frames do not count",
       clientFrame(0x01, "12345678") + clientFrame(kPingFrame, "ping") + clientFrame(kFin, ""),
       {pingEvent("ping"), textEvent("12345678")},
       small},
  });
}

// The example frames of RFC 6455 that a server can receive: masked.
TEST(FrameReaderTest, RfcExamples) {
  // Written out byte by byte instead of through clientFrame, so an error shared by the builder and
  // the reader would show here. 0x85 is the mask bit with length 5, the next four bytes are the
  // key, and the first payload byte is 0x7f ^ 0x37 = 0x48, an "H".
  runCases({
      {"masked Hello", "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", {textEvent("Hello")}},
      {"masked pong", "\x8a\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", {pongEvent("Hello")}},
      // A client may not send the unmasked ones.
      {"unmasked Hello", "\x81\x05\x48\x65\x6c\x6c\x6f", {errorEvent(1002)}},
  });
}

TEST(FrameReaderTest, LargeFrameInOddPieces) {
  std::string payload(70000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so a lost or misplaced
  // block would show.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  const std::string stream = clientFrame(kBinaryFrame, payload);
  // 70000 is over 65535, the largest 16-bit length; this guards the choice of size.
  ASSERT_EQ(static_cast<std::uint8_t>(stream[1]), 0x80 | 127);  // 64-bit length
  // The small pieces cut the 14-byte header and the key many times over; 65536 splits the stream
  // once, deep in the payload.
  for (std::size_t piece : {1u, 3u, 7u, 4096u, 65536u}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = piece; at < stream.size(); at += piece) cuts.push_back(at);
    EXPECT_EQ(readInPieces({1 << 20, 1 << 20}, stream, cuts), std::vector<Event>{binaryEvent(payload)})
        << "pieces of " << piece;
  }
}

TEST(FrameReaderTest, HoldsOnlyWhatHasArrived) {
  FrameReader reader(16u << 20);
  EXPECT_TRUE(reader.idle());
  EXPECT_EQ(reader.heapBytes(), 0u);

  // A header announcing 16 MiB and a hundred bytes of payload: the buffer
  // follows the bytes, not the announcement.
  std::string start = clientHeader(kBinaryFrame, 16u << 20) + std::string(100, 'x');
  // next moves the view past the bytes it has used, so it needs a named view to change.
  std::string_view in = start;
  EXPECT_EQ(reader.next(in).kind, EventKind::NeedMore);
  EXPECT_GT(reader.heapBytes(), 0u);
  // Room for the 100 bytes plus some spare for growth, far from 16 MiB.
  EXPECT_LE(reader.heapBytes(), 256u);
  EXPECT_FALSE(reader.idle());

  // An error releases everything.
  std::string bad = clientFrame(kTextFrame, "x");
  // A new reader is needed: the old one is still inside the 16 MiB frame and would take the next
  // bytes as its payload.
  reader = FrameReader(16u << 20);
  std::string fragment = clientFrame(0x02, std::string(1000, 'y'));
  in = fragment;
  // The frame is complete but not final, so its 1000 bytes are held and no event comes out.
  EXPECT_EQ(reader.next(in).kind, EventKind::NeedMore);
  EXPECT_GE(reader.heapBytes(), 1000u);
  in = bad;
  // The text frame is valid by itself; it is an error here because the binary message is still
  // open.
  EXPECT_EQ(reader.next(in), errorEvent(1002));
  EXPECT_EQ(reader.heapBytes(), 0u);
  EXPECT_TRUE(reader.finished());
}

// Many one-byte fragments: the buffer must grow by doubling, not by one
// fragment at a time, or a 16 MiB message in one-byte pieces would copy
// terabytes. Counted as buffer capacities seen, which stay logarithmic.
TEST(FrameReaderTest, FragmentsGrowTheBufferGeometrically) {
  FrameReader reader(1u << 20);
  std::string stream = clientFrame(0x02, "a");
  // With the opening and closing frames this makes 5001 fragments of one byte each.
  for (int i = 0; i < 4999; ++i) stream += clientFrame(0x00, "a");
  stream += clientFrame(kFin, "a");
  std::string_view in = stream;
  std::vector<std::size_t> capacities;
  Event e;
  while (!in.empty()) {
    // One frame at a time, to watch the buffer after each.
    std::string_view frame = in.substr(0, 7);
    // Each frame has 2 header bytes, 4 key bytes and 1 payload byte, so steps of 7 always land on
    // a frame's start.
    in.remove_prefix(7);
    e = reader.next(frame);
    // Only changes are recorded, including the drop to 0 when the finished message leaves the
    // reader.
    if (capacities.empty() || capacities.back() != reader.heapBytes())
      capacities.push_back(reader.heapBytes());
  }
  // e is overwritten on each pass, so this looks at the result of the last frame alone.
  EXPECT_EQ(e, binaryEvent(std::string(5001, 'a')));
  // Doubling from 1 to 8192 shows 14 capacities, 15 with the final 0. Growing with each fragment
  // would show thousands.
  EXPECT_LT(capacities.size(), 20u);
}

}  // namespace
}  // namespace quorlane::ws
