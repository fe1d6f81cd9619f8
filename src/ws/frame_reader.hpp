#pragma once
// Reads the frames a WebSocket client sends (RFC 6455) from the bytes as
// they arrive, in pieces of any size, and turns them into messages and
// control events. It does no I/O: the connection reads, hands the bytes
// over, and sends what the events call for (a pong, a close frame).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "ws/mask.hpp"
#include "ws/opcode.hpp"
#include "ws/utf8_validator.hpp"

namespace quorlane::ws {

enum class EventKind : std::uint8_t {
  NeedMore,  // every byte given was used; nothing complete yet
  Text,      // a whole text message, valid UTF-8
  Binary,    // a whole binary message
  Ping,      // answer with a pong carrying the same payload
  Pong,
  Close,  // the peer's close frame: `closeCode` (kCloseNoStatus if it gave none) and its reason
  Error,  // the peer broke the protocol: close with `closeCode` and drop the connection
};

struct Event {
  EventKind kind = EventKind::NeedMore;
  std::uint16_t closeCode = 0;
  // The message, the ping or pong payload, or the close reason.
  std::string payload;

  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& event);

class FrameReader {
 public:
  // The largest message of each kind, counted over all its fragments. A frame
  // whose header announces more fails with kCloseTooBig before any of its
  // payload is taken in.
  struct Limits {
    std::size_t maxTextBytes;
    std::size_t maxBinaryBytes;
  };

  explicit FrameReader(Limits limits) noexcept
      : maxTextBytes_(narrow(limits.maxTextBytes)), maxBinaryBytes_(narrow(limits.maxBinaryBytes)) {}
  explicit FrameReader(std::size_t maxMessageBytes) noexcept
      : FrameReader(Limits{maxMessageBytes, maxMessageBytes}) {}

  // Takes bytes from the front of `input` up to the next event and returns
  // it; NeedMore once `input` is used up without one. Call again while
  // `input` is not empty. After Close or Error the reader is finished: it
  // discards whatever it is given and returns NeedMore.
  Event next(std::string_view& input);

  // Between frames, with no fragmented message open: nothing is held.
  bool idle() const noexcept {
    return state_ == State::Header && headerHave_ == 0 && messageOpcode_ == Opcode::Continuation;
  }
  bool finished() const noexcept { return state_ == State::Finished; }
  // Heap memory held for the message or control frame in progress.
  std::size_t heapBytes() const noexcept;

 private:
  enum class State : std::uint8_t { Header, Payload, Finished };
  // Two fixed bytes, up to eight of extended length, four of mask key.
  static constexpr std::size_t kMaxHeaderBytes = 14;

  // A bound past four gigabytes is no bound a connection could reach.
  static constexpr std::uint32_t narrow(std::size_t bound) noexcept {
    return bound > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bound);
  }

  std::uint16_t takeHeader(std::string_view& input);
  std::uint16_t checkFirstBytes() const noexcept;
  std::size_t headerSize() const noexcept;
  std::uint16_t acceptHeader();
  std::uint16_t takePayload(std::string_view& input);
  void reserveMessage(std::size_t incoming);
  std::size_t messageBound() const noexcept;
  Event finishFrame();
  std::string takeControl();
  Event finishClose();
  void finish();
  Event fail(std::uint16_t closeCode);

  // The fragments of the data message in progress, unmasked; handed out
  // whole when it completes, so that nothing stays allocated between
  // messages.
  std::string message_;
  // The payload of the control frame in progress (at most 125 bytes), made
  // only for a control frame that has one, at its size: every connection
  // has a reader, and a control frame with a payload is a rare moment in
  // its life.
  std::unique_ptr<char[]> control_;
  // Payload bytes of the current frame not yet taken: no more than a
  // message bound or a control frame's 125, so a word holds them.
  std::uint32_t remaining_ = 0;
  std::uint32_t maxTextBytes_;
  std::uint32_t maxBinaryBytes_;
  std::array<std::uint8_t, kMaxHeaderBytes> header_{};
  MaskKey mask_{};
  std::uint8_t controlSize_ = 0;  // of the control frame in progress
  std::uint8_t headerHave_ = 0;
  std::uint8_t maskPhase_ = 0;
  State state_ = State::Header;
  Opcode opcode_ = Opcode::Continuation;         // of the current frame
  Opcode messageOpcode_ = Opcode::Continuation;  // Text or Binary while a message is open
  bool fin_ = false;
  Utf8Validator utf8_;
};

}  // namespace quorlane::ws
