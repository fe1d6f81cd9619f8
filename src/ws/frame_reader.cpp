#include "ws/frame_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ws/close_code.hpp"

namespace quorlane::ws {

namespace {

constexpr std::uint8_t kFinBit = 0x80;
constexpr std::uint8_t kReservedBits = 0x70;
constexpr std::uint8_t kOpcodeBits = 0x0f;
constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::uint8_t kLengthBits = 0x7f;
constexpr std::uint8_t kLength16 = 126;
constexpr std::uint8_t kLength64 = 127;

// Hands the string's contents out and leaves it without a heap buffer.
std::string takeAll(std::string& s) {
  std::string out;
  out.swap(s);
  return out;
}

// What a std::string holds on the heap: nothing while it fits inline.
std::size_t heapCapacity(const std::string& s) {
  static const std::size_t kInline = std::string().capacity();
  return s.capacity() > kInline ? s.capacity() : 0;
}

const char* kindName(EventKind kind) {
  switch (kind) {
    case EventKind::NeedMore:
      return "NeedMore";
    case EventKind::Text:
      return "Text";
    case EventKind::Binary:
      return "Binary";
    case EventKind::Ping:
      return "Ping";
    case EventKind::Pong:
      return "Pong";
    case EventKind::Close:
      return "Close";
    case EventKind::Error:
      return "Error";
  }
  return "?";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Event& event) {
  os << kindName(event.kind);
  if (event.kind == EventKind::Close || event.kind == EventKind::Error) os << ' ' << event.closeCode;
  return os << " (" << event.payload.size() << " bytes)";
}

std::size_t FrameReader::heapBytes() const noexcept {
  return heapCapacity(message_) + (control_ ? controlSize_ : 0);
}

Event FrameReader::next(std::string_view& input) {
  for (;;) {
    switch (state_) {
      case State::Finished:
        input = {};
        return {};
      case State::Header:
        if (input.empty()) return {};
        if (std::uint16_t fault = takeHeader(input)) return fail(fault);
        if (state_ == State::Header) return {};  // the header is still incomplete
        break;
      case State::Payload: {
        if (remaining_ > 0) {
          if (input.empty()) return {};
          if (std::uint16_t fault = takePayload(input)) return fail(fault);
          if (remaining_ > 0) return {};
        }
        Event event = finishFrame();
        if (event.kind != EventKind::NeedMore) return event;
        break;
      }
    }
  }
}

std::uint16_t FrameReader::takeHeader(std::string_view& input) {
  for (;;) {
    // The first two bytes say how long the rest of the header is.
    const std::size_t want = headerHave_ < 2 ? 2 : headerSize();
    const std::size_t n = std::min(want - headerHave_, input.size());
    std::memcpy(header_.data() + headerHave_, input.data(), n);
    headerHave_ = static_cast<std::uint8_t>(headerHave_ + n);
    input.remove_prefix(n);
    if (headerHave_ < want) return 0;
    if (want > 2) return acceptHeader();
    // Everything wrong with those two bytes is reported at once, without
    // waiting for a length and key that may never come.
    if (std::uint16_t fault = checkFirstBytes()) return fault;
  }
}

std::uint16_t FrameReader::checkFirstBytes() const noexcept {
  const std::uint8_t first = header_[0];
  const std::uint8_t second = header_[1];
  // No extension is ever negotiated, so no reserved bit may be set.
  if ((first & kReservedBits) != 0) return kCloseProtocolError;
  // Every client frame is masked.
  if ((second & kMaskBit) == 0) return kCloseProtocolError;
  const bool messageOpen = messageOpcode_ != Opcode::Continuation;
  switch (static_cast<Opcode>(first & kOpcodeBits)) {
    case Opcode::Continuation:
      return messageOpen ? 0 : kCloseProtocolError;
    case Opcode::Text:
    case Opcode::Binary:
      // A new message may not start inside a fragmented one.
      return messageOpen ? kCloseProtocolError : 0;
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong:
      // Control frames may come between fragments but are never fragmented
      // themselves, and their length always fits the first length field.
      if ((first & kFinBit) == 0 || (second & kLengthBits) > kMaxControlPayload) return kCloseProtocolError;
      return 0;
  }
  return kCloseProtocolError;  // an opcode this protocol does not define
}

std::size_t FrameReader::headerSize() const noexcept {
  const std::uint8_t length = header_[1] & kLengthBits;
  const std::size_t extended = length == kLength16 ? 2 : length == kLength64 ? 8 : 0;
  return 2 + extended + mask_.size();
}

std::uint16_t FrameReader::acceptHeader() {
  const std::uint8_t first = header_[0];
  const std::uint8_t length7 = header_[1] & kLengthBits;
  std::size_t at = 2;
  std::uint64_t length = length7;
  // A length written in more bytes than it needs is accepted: the value is
  // unambiguous and bounded below all the same, and some clients pad it.
  if (length7 == kLength16 || length7 == kLength64) {
    const std::size_t bytes = length7 == kLength16 ? 2 : 8;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | header_[at + i];
    at += bytes;
    if (length >> 63 != 0) return kCloseProtocolError;  // the top bit must be clear
  }
  std::copy_n(header_.begin() + static_cast<std::ptrdiff_t>(at), mask_.size(), mask_.begin());

  opcode_ = static_cast<Opcode>(first & kOpcodeBits);
  fin_ = (first & kFinBit) != 0;
  if (isControl(opcode_)) {
    // Exactly as long as the payload (at most 125 bytes, checked with the
    // first two bytes), and none for a payload of nothing.
    controlSize_ = static_cast<std::uint8_t>(length);
    control_ = length > 0 ? std::make_unique_for_overwrite<char[]>(controlSize_) : nullptr;
  } else {
    if (opcode_ != Opcode::Continuation) {
      messageOpcode_ = opcode_;
      utf8_.reset();
    }
    // Checked on the announced length, before any payload is buffered.
    if (length > messageBound() - message_.size()) return kCloseTooBig;
  }
  // Within a message bound or a control frame's length, checked above.
  remaining_ = static_cast<std::uint32_t>(length);
  maskPhase_ = 0;
  headerHave_ = 0;
  state_ = State::Payload;
  return 0;
}

std::uint16_t FrameReader::takePayload(std::string_view& input) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size()));
  const bool control = isControl(opcode_);
  char* to = nullptr;
  std::size_t at = 0;
  if (control) {
    // A control frame with payload bytes to take has its buffer (acceptHeader).
    at = controlSize_ - remaining_;
    to = control_.get() + at;
    std::memcpy(to, input.data(), n);
  } else {
    reserveMessage(n);
    at = message_.size();
    message_.append(input.data(), n);
    to = message_.data() + at;
  }
  applyMask(to, n, mask_, maskPhase_);
  maskPhase_ = static_cast<std::uint8_t>((maskPhase_ + n) & 3);
  remaining_ -= static_cast<std::uint32_t>(n);
  input.remove_prefix(n);
  // Checked piece by piece, so that a bad byte ends the connection at once.
  if (!control && messageOpcode_ == Opcode::Text && !utf8_.feed(std::string_view(to, n)))
    return kCloseInvalidPayload;
  return 0;
}

void FrameReader::reserveMessage(std::size_t incoming) {
  const std::size_t needed = message_.size() + incoming;
  if (needed <= message_.capacity()) return;
  // Grow with what has arrived, never to what a header only announced (a
  // few bytes must not buy a large buffer); double, so that a message in
  // many small fragments is not copied once per fragment; and never past
  // the bound. Built afresh because reserve() may round a growth up to
  // twice the old capacity, past the bound.
  const std::size_t capacity = std::min(std::max(needed, 2 * message_.capacity()), messageBound());
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(message_);
  message_.swap(bigger);
}

Event FrameReader::finishFrame() {
  state_ = State::Header;
  switch (opcode_) {
    case Opcode::Ping:
      return {EventKind::Ping, 0, takeControl()};
    case Opcode::Pong:
      return {EventKind::Pong, 0, takeControl()};
    case Opcode::Close:
      return finishClose();
    default:
      break;
  }
  if (!fin_) return {};  // more fragments to come
  const Opcode kind = messageOpcode_;
  messageOpcode_ = Opcode::Continuation;
  if (kind == Opcode::Text) {
    if (!utf8_.complete()) return fail(kCloseInvalidPayload);  // ends inside a code point
    return {EventKind::Text, 0, takeAll(message_)};
  }
  return {EventKind::Binary, 0, takeAll(message_)};
}

std::string FrameReader::takeControl() {
  std::string payload = control_ ? std::string(control_.get(), controlSize_) : std::string();
  control_.reset();
  return payload;
}

Event FrameReader::finishClose() {
  std::string payload = takeControl();
  if (payload.empty()) {
    finish();
    return {EventKind::Close, kCloseNoStatus, {}};
  }
  if (payload.size() == 1) return fail(kCloseProtocolError);  // half a status code
  const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                               static_cast<std::uint8_t>(payload[1]));
  if (!isValidPeerCloseCode(code)) return fail(kCloseProtocolError);
  payload.erase(0, 2);
  if (!isValidUtf8(payload)) return fail(kCloseInvalidPayload);
  finish();
  return {EventKind::Close, code, std::move(payload)};
}

std::size_t FrameReader::messageBound() const noexcept {
  return messageOpcode_ == Opcode::Text ? maxTextBytes_ : maxBinaryBytes_;
}

void FrameReader::finish() {
  state_ = State::Finished;
  messageOpcode_ = Opcode::Continuation;
  // Swapped with empty strings: assigning one would keep the buffer.
  std::string().swap(message_);
  control_.reset();
}

Event FrameReader::fail(std::uint16_t closeCode) {
  finish();
  return {EventKind::Error, closeCode, {}};
}

}  // namespace quorlane::ws
