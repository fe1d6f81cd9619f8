// The WebSocket frame reader, fed client bytes the way a socket delivers
// them: in pieces of arbitrary sizes. Read whole and read in pieces, a
// stream must give the same events; every event must be one the protocol
// allows (text is valid UTF-8, checked here by a decoder of its own;
// messages within their bounds; close codes a peer may send); nothing comes
// after a close or an error; and the reader holds no more memory than its
// bound and one control frame, and none between messages.
//
// Input: one byte for the text bound, one for the binary bound, four piece
// sizes (each 1-256, used in turn), then the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "utf8_check.hpp"
#include "ws/close_code.hpp"
#include "ws/frame_reader.hpp"

namespace {

using quorlane::fuzz::decodesAsUtf8;
using quorlane::fuzz::peerMaySend;
using quorlane::ws::Event;
using quorlane::ws::EventKind;
using quorlane::ws::FrameReader;

constexpr std::size_t kPrefixBytes = 6;

// Small bounds, so that the fuzzer reaches them; the top value is the
// server's whole-message bound.
std::size_t boundFrom(std::uint8_t b) { return b == 255 ? std::size_t{16} << 20 : std::size_t{b} * 16; }

std::vector<Event> readStream(FrameReader::Limits limits, std::string_view stream,
                              const std::vector<std::size_t>& pieceSizes) {
  FrameReader reader(limits);
  const std::size_t heapCeiling =
      std::max<std::size_t>({limits.maxTextBytes, limits.maxBinaryBytes, 2 * std::string().capacity()}) +
      quorlane::ws::kMaxControlPayload;
  std::vector<Event> events;
  std::size_t piece = 0;
  while (!stream.empty()) {
    const std::size_t size = std::min(pieceSizes[piece++ % pieceSizes.size()], stream.size());
    std::string_view input = stream.substr(0, size);
    stream.remove_prefix(size);
    while (!input.empty()) {
      const std::size_t before = input.size();
      Event e = reader.next(input);
      FUZZ_CHECK(input.size() <= before, "the reader gave bytes back");
      FUZZ_CHECK(reader.heapBytes() <= heapCeiling, "holds more than the bound and a control frame");
      FUZZ_CHECK(!reader.idle() || reader.heapBytes() == 0, "holds memory between messages");
      if (e.kind == EventKind::NeedMore) {
        FUZZ_CHECK(input.empty(), "NeedMore with bytes left");
        break;
      }
      // Every event ends a frame whose last byte was in this input.
      FUZZ_CHECK(input.size() < before, "an event without taking a byte");
      FUZZ_CHECK(events.empty() ||
                     (events.back().kind != EventKind::Close && events.back().kind != EventKind::Error),
                 "an event after the close or the error");
      switch (e.kind) {
        case EventKind::Text:
          FUZZ_CHECK(e.payload.size() <= limits.maxTextBytes, "text past its bound");
          FUZZ_CHECK(decodesAsUtf8(e.payload), "text that is not UTF-8");
          break;
        case EventKind::Binary:
          FUZZ_CHECK(e.payload.size() <= limits.maxBinaryBytes, "binary past its bound");
          break;
        case EventKind::Ping:
        case EventKind::Pong:
          FUZZ_CHECK(e.payload.size() <= 125, "control payload over 125 bytes");
          break;
        case EventKind::Close:
          FUZZ_CHECK(reader.finished(), "still reading after a close");
          if (e.closeCode == quorlane::ws::kCloseNoStatus) {
            FUZZ_CHECK(e.payload.empty(), "a reason without a code");
          } else {
            FUZZ_CHECK(peerMaySend(e.closeCode), "a close code a peer may not send");
            FUZZ_CHECK(e.payload.size() <= 123, "close reason too long");
            FUZZ_CHECK(decodesAsUtf8(e.payload), "close reason not UTF-8");
          }
          break;
        case EventKind::Error:
          FUZZ_CHECK(reader.finished(), "still reading after an error");
          FUZZ_CHECK(e.closeCode == 1002 || e.closeCode == 1007 || e.closeCode == 1009,
                     "unexpected error code");
          FUZZ_CHECK(e.payload.empty(), "an error with a payload");
          break;
        case EventKind::NeedMore:
          break;
      }
      events.push_back(std::move(e));
    }
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPrefixBytes) return 0;
  const FrameReader::Limits limits{boundFrom(data[0]), boundFrom(data[1])};
  const std::vector<std::size_t> pieceSizes = {std::size_t{data[2]} + 1, std::size_t{data[3]} + 1,
                                               std::size_t{data[4]} + 1, std::size_t{data[5]} + 1};
  const std::string_view stream(reinterpret_cast<const char*>(data) + kPrefixBytes, size - kPrefixBytes);

  const std::vector<Event> inPieces = readStream(limits, stream, pieceSizes);
  const std::vector<Event> whole = readStream(limits, stream, {std::max<std::size_t>(stream.size(), 1)});
  FUZZ_CHECK(inPieces == whole, "the pieces give other events than the whole stream");
  return 0;
}
