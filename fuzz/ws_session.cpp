// Whole WebSocket sessions on real sockets, against the server running in
// this process on a loopback port. For each input two clients complete the
// handshake: a fuzzed one, which then writes the input's bytes unchanged,
// piece by piece, and a bystander. Whatever the fuzzed client sends:
//  - everything the server writes back to it is well-formed: whole frames,
//    never masked or fragmented, with minimal lengths; text a JSON object
//    with a string "type"; control payloads within 125 bytes; at most one
//    close frame, carrying a code and reason a peer may send, and nothing
//    after it;
//  - the bystander still gets its heartbeat answered within the bound, so
//    no connection can stall another;
//  - once the fuzzed client has sent its FIN, the server lets the connection
//    go (closes its side) within the bound;
//  - the bystander's close is answered with the same code, then the socket
//    is closed;
//  - afterwards nobody is online: no connection outlives its socket. The
//    per-address cap is kept small, so a connection slot that is never given
//    back shows within a few inputs as a refused handshake.
// A bound passed is reported as a broken property, not left to libFuzzer's
// time-out, so that the input is kept with a message that says what hung.
//
// Input: one byte for how the rest is cut into pieces, each written with a
// send of its own (bits 0-1: whole, or pieces of 1-2, 1-16 or 1-512 bytes;
// bits 2-6 seed the sizes; bit 7: the first piece goes out in the same write
// as the handshake request, so the server finds it behind the request), then
// the bytes of the fuzzed client. Client frames must be masked to be valid;
// a zero masking key leaves the payload as it is, which is how the seeds
// carry readable JSON.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "fuzz_check.hpp"
#include "temp_dir.hpp"
#include "utf8_check.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace {

using namespace quorlane;
using Clock = std::chrono::steady_clock;

// The heartbeat takes microseconds; two seconds is a hang.
constexpr auto kReplyBound = std::chrono::seconds(2);
// For the server to let go of the fuzzed connection after its FIN. Longer,
// because the connection may still have messages of its own to handle first
// (a registration writes to the database).
constexpr auto kCloseBound = std::chrono::seconds(5);
// Small message bounds, so that inputs of a few kilobytes reach them.
constexpr std::size_t kMessageBound = 2048;
// Two connections per input, and room for two whose slot is given back a
// moment after their socket closed.
constexpr std::size_t kConnectionsPerAddress = 4;

constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
constexpr std::string_view kHeartbeat = R"({"type":"heartbeat"})";
constexpr std::string_view kHeartbeatAck = R"({"type":"heartbeat_ack"})";

std::string handshakeRequest(unsigned short port) {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(kKey) +
         "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

class Server {
 public:
  Server() {
    app::Options o;
    o.listen = "127.0.0.1:0";
    o.dataDir = data_.path().string();
    // Matches that a fuzzed client starts play out and go within moments
    // instead of piling up over the run.
    o.timings.botTurnDelay = std::chrono::milliseconds(1);
    o.timings.botResponseDelay = std::chrono::milliseconds(1);
    o.timings.turnTimeout = std::chrono::milliseconds(200);
    o.timings.takeoverDelay = std::chrono::milliseconds(20);
    o.httpLimits.maxConnectionsPerAddress = kConnectionsPerAddress;
    // An input is never cut short by the rates: every frame it sends is read.
    o.connectionLimits.messageRate = 0;
    o.connectionLimits.voiceRate = 0;
    o.connectionLimits.maxTextMessageBytes = kMessageBound;
    o.connectionLimits.maxVoiceFrameBytes = kMessageBound;
    // Two event loops, so that the two clients may sit on different threads.
    o.ioThreads = 2;
    app_ = std::make_unique<app::App>(o);
    if (auto err = app_->openStore()) fuzz::fail(__FILE__, __LINE__, "store: " + err->message);
    if (auto err = app_->start()) fuzz::fail(__FILE__, __LINE__, "start: " + err->message);
    app_->runInBackground();
  }
  ~Server() {
    app_->stop();
    app_.reset();  // closes the database before its directory goes
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const { return app_->port(); }
  handler::Hub& hub() { return app_->hub(); }

 private:
  fuzz::TempDir data_{"quorlane-fuzz-session"};
  std::unique_ptr<app::App> app_;
};

Server& server() {
  static Server s;
  return s;
}

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    FUZZ_CHECK(fd_ >= 0, std::string("no socket: ") + std::strerror(errno));
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// The fuzzed connection: everything the server wrote to it after the
// handshake's head, and how the stream ended.
struct Fuzzed {
  std::unique_ptr<Socket> socket;
  std::string received;
  bool ended = false;
  bool reset = false;

  // Reads what is there without waiting, so the server never waits on us.
  void drain() {
    char buffer[16384];
    while (!ended) {
      const ssize_t n = ::recv(socket->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        ended = true;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else if (errno != EINTR) {
        ended = true;
        reset = true;
      }
    }
  }
};

// Waits until `fd` is ready for `events` (0 when the deadline passed),
// draining the fuzzed connection meanwhile.
short waitFor(int fd, short events, Clock::time_point deadline, Fuzzed* other) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return 0;
    pollfd fds[2] = {{fd, events, 0}, {other != nullptr ? other->socket->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, other != nullptr && !other->ended ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0) {
      FUZZ_CHECK(errno == EINTR, "poll failed");
      continue;
    }
    if (ready == 0) return 0;
    if (other != nullptr && fds[1].revents != 0) other->drain();
    if (fds[0].revents != 0) return fds[0].revents;
  }
}

// False when the peer closed or reset the connection first.
bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline, Fuzzed* other) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      FUZZ_CHECK(waitFor(fd, POLLOUT, deadline, other) != 0, "the server took no bytes for seconds");
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Appends at least one byte to `into`; false at the end of the stream or on
// a reset.
bool readSome(int fd, std::string& into, Clock::time_point deadline, Fuzzed* other, const char* waitingFor) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      FUZZ_CHECK(waitFor(fd, POLLIN, deadline, other) != 0, std::string("no answer in time: ") + waitingFor);
    } else if (errno != EINTR) {
      return false;
    }
  }
}

std::string hexOf(std::string_view bytes) {
  std::string out;
  char two[4];
  for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) {
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    out += two;
  }
  if (bytes.size() > 64) out += "...";
  return out;
}

// The socket and the bytes read behind the response's head.
struct Handshake {
  std::unique_ptr<Socket> socket;
  std::string rest;
};

// Connects and sends the handshake request with `early` right behind it.
// Nothing when the server closed the connection unanswered, as it does to a
// connection over its caps.
std::optional<Handshake> tryHandshake(unsigned short port, std::string_view early,
                                      Clock::time_point deadline) {
  auto socket = std::make_unique<Socket>();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without waiting in connect itself: libFuzzer's timer signal would
  // interrupt it, leaving the connection to complete on its own.
  if (::connect(socket->fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    FUZZ_CHECK(errno == EINPROGRESS || errno == EINTR,
               std::string("connect to the server failed: ") + std::strerror(errno));
    FUZZ_CHECK(waitFor(socket->fd(), POLLOUT, deadline, nullptr) != 0, "connect to the server took seconds");
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket->fd(), SOL_SOCKET, SO_ERROR, &error, &size);
    FUZZ_CHECK(error == 0, std::string("connect to the server failed: ") + std::strerror(error));
  }
  const int one = 1;
  ::setsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!sendAll(socket->fd(), handshakeRequest(port) + std::string(early), deadline, nullptr)) {
    return std::nullopt;
  }
  std::string in;
  std::size_t end = std::string::npos;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    if (!readSome(socket->fd(), in, deadline, nullptr, "the handshake")) {
      FUZZ_CHECK(in.empty(), "the connection ended inside the handshake response: " + in);
      return std::nullopt;
    }
  }
  const std::string_view head = std::string_view(in).substr(0, end + 2);
  FUZZ_CHECK(head.starts_with("HTTP/1.1 101 "), "handshake not accepted: " + std::string(head));
  FUZZ_CHECK(head.find("\r\nSec-WebSocket-Accept: " + std::string(kAccept) + "\r\n") != std::string::npos,
             "wrong Sec-WebSocket-Accept: " + std::string(head));
  return Handshake{std::move(socket), in.substr(end + 4)};
}

Handshake handshake(unsigned short port, std::string_view early) {
  const auto deadline = Clock::now() + kReplyBound;
  for (;;) {
    if (auto done = tryHandshake(port, early, deadline)) return std::move(*done);
    FUZZ_CHECK(Clock::now() < deadline,
               "every handshake refused for seconds: connection slots are not given back");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One client frame, masked with a fixed key.
std::string clientFrame(std::uint8_t opcode, std::string_view payload) {
  static constexpr std::uint8_t kMask[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  frame += static_cast<char>(0x80 | payload.size());  // every frame here is under 126 bytes
  for (std::uint8_t m : kMask) frame += static_cast<char>(m);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ kMask[i % 4]);
  return frame;
}

struct ServerFrame {
  std::uint8_t opcode = 0;
  std::string payload;
};

// Reads one frame the server wrote to the bystander; `pending` holds the
// bytes already read.
ServerFrame readFrame(int fd, std::string& pending, Clock::time_point deadline, Fuzzed* other,
                      const char* waitingFor) {
  auto need = [&](std::size_t n) {
    while (pending.size() < n) {
      FUZZ_CHECK(readSome(fd, pending, deadline, other, waitingFor),
                 std::string("the server ended the bystander's connection instead of sending ") + waitingFor);
    }
  };
  need(2);
  const auto b0 = static_cast<std::uint8_t>(pending[0]);
  const auto b1 = static_cast<std::uint8_t>(pending[1]);
  FUZZ_CHECK(b1 < 126,
             "the bystander got a long frame instead of " + std::string(waitingFor) + ": " + hexOf(pending));
  need(2 + b1);
  FUZZ_CHECK((b0 & 0xf0) == 0x80, "a bystander frame not final or with reserved bits: " + hexOf(pending));
  ServerFrame frame{static_cast<std::uint8_t>(b0 & 0x0f), pending.substr(2, b1)};
  pending.erase(0, 2 + b1);
  return frame;
}

// Everything the server wrote to the fuzzed client after the handshake.
// The stream may stop inside a frame only when the connection was reset: the
// server closing with bytes of the client still unread resets rather than
// ends it.
void checkServerStream(std::string_view s, bool reset) {
  bool closed = false;
  while (!s.empty()) {
    FUZZ_CHECK(!closed, "bytes after the close frame: " + hexOf(s));
    if (s.size() < 2) {
      FUZZ_CHECK(reset, "the stream ends inside a frame header: " + hexOf(s));
      return;
    }
    const auto b0 = static_cast<std::uint8_t>(s[0]);
    const auto b1 = static_cast<std::uint8_t>(s[1]);
    FUZZ_CHECK((b0 & 0x80) != 0, "a fragmented server message: " + hexOf(s));
    FUZZ_CHECK((b0 & 0x70) == 0, "reserved bits set: " + hexOf(s));
    FUZZ_CHECK((b1 & 0x80) == 0, "a masked server frame: " + hexOf(s));
    std::size_t headerSize = 2;
    std::uint64_t length = b1 & 0x7f;
    if (length >= 126) {
      headerSize = length == 126 ? 4 : 10;
      if (s.size() < headerSize) {
        FUZZ_CHECK(reset, "the stream ends inside a frame header: " + hexOf(s));
        return;
      }
      length = 0;
      for (std::size_t i = 2; i < headerSize; ++i) length = (length << 8) | static_cast<std::uint8_t>(s[i]);
      FUZZ_CHECK(length >= (headerSize == 4 ? 126u : 65536u),
                 "a length not in its shortest form: " + hexOf(s));
    }
    if (s.size() - headerSize < length) {
      FUZZ_CHECK(reset, "the stream ends inside a frame: " + hexOf(s));
      return;
    }
    const std::string_view payload = s.substr(headerSize, static_cast<std::size_t>(length));
    s.remove_prefix(headerSize + static_cast<std::size_t>(length));
    switch (b0 & 0x0f) {
      case 0x1: {
        const util::Json message = util::decode(payload);
        FUZZ_CHECK(!message.is_discarded() && message.is_object() && message.contains("type") &&
                       message["type"].is_string(),
                   "a text message that is not an envelope: " + std::string(payload));
        break;
      }
      case 0x2:
        break;
      case 0x8:
        closed = true;
        FUZZ_CHECK(payload.size() != 1 && payload.size() <= 125, "a close payload of the wrong size");
        if (payload.size() >= 2) {
          const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                       static_cast<std::uint8_t>(payload[1]));
          FUZZ_CHECK(fuzz::peerMaySend(code), "a close code no peer may send: " + std::to_string(code));
          FUZZ_CHECK(fuzz::decodesAsUtf8(payload.substr(2)), "a close reason that is not UTF-8");
        }
        break;
      case 0x9:
      case 0xa:
        FUZZ_CHECK(payload.size() <= 125, "a control payload over 125 bytes");
        break;
      default:
        FUZZ_CHECK(false, "a server frame with opcode " + std::to_string(b0 & 0x0f));
    }
  }
}

// The piece sizes for the input's first byte.
std::vector<std::string_view> cut(std::uint8_t how, std::string_view bytes) {
  static constexpr std::size_t kLargest[4] = {0, 2, 16, 512};
  const std::size_t largest = kLargest[how & 3];
  std::uint32_t state = 0x9e3779b9u ^ (how >> 2);
  std::vector<std::string_view> pieces;
  while (!bytes.empty()) {
    std::size_t size = bytes.size();
    if (largest != 0) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      size = std::min<std::size_t>(size, 1 + state % largest);
    }
    pieces.push_back(bytes.substr(0, size));
    bytes.remove_prefix(size);
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every fuzzed connection logs its coming and going, and most their
  // protocol error: that would drown the fuzzer's own output.
  spdlog::set_level(spdlog::level::off);
  // OpenSSL cleans up in an exit handler, after which the state it keeps
  // for each thread is no longer freed when the thread ends. Set up here,
  // before the server exists, its handler runs after the server's
  // destructor has joined the io threads; set up by the first handshake, it
  // would run first and the io threads' state would be reported as leaked.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Server& s = server();
  const std::vector<std::string_view> pieces =
      cut(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const bool earlyFirst = (data[0] & 0x80) != 0 && !pieces.empty();

  Handshake bystander = handshake(s.port(), {});
  Handshake fuzzedHandshake = handshake(s.port(), earlyFirst ? pieces.front() : std::string_view());
  Fuzzed fuzzed{std::move(fuzzedHandshake.socket), std::move(fuzzedHandshake.rest)};

  // The fuzzed bytes, reading whatever the server answers meanwhile. A
  // server that closed the connection takes no more: the rest is dropped.
  const auto sendDeadline = Clock::now() + kCloseBound;
  for (std::size_t i = earlyFirst ? 1 : 0; i < pieces.size() && !fuzzed.ended; ++i) {
    fuzzed.drain();
    if (!sendAll(fuzzed.socket->fd(), pieces[i], sendDeadline, &fuzzed)) break;
  }
  fuzzed.drain();

  // The bystander's heartbeat, answered in time, and nothing else before it.
  const auto beatDeadline = Clock::now() + kReplyBound;
  FUZZ_CHECK(sendAll(bystander.socket->fd(), clientFrame(0x1, kHeartbeat), beatDeadline, &fuzzed),
             "the server ended the bystander's connection");
  const ServerFrame ack =
      readFrame(bystander.socket->fd(), bystander.rest, beatDeadline, &fuzzed, "heartbeat_ack");
  FUZZ_CHECK(
      ack.opcode == 0x1 && ack.payload == kHeartbeatAck,
      "the bystander's heartbeat answered with opcode " + std::to_string(ack.opcode) + ": " + ack.payload);

  // The fuzzed client goes: the server must close its side in time.
  ::shutdown(fuzzed.socket->fd(), SHUT_WR);
  const auto closeDeadline = Clock::now() + kCloseBound;
  while (!fuzzed.ended) {
    FUZZ_CHECK(waitFor(fuzzed.socket->fd(), POLLIN, closeDeadline, nullptr) != 0,
               "the server kept the fuzzed connection open seconds after the client's FIN");
    fuzzed.drain();
  }
  checkServerStream(fuzzed.received, fuzzed.reset);

  // The bystander closes properly: the same code back, then the end.
  const auto byeDeadline = Clock::now() + kReplyBound;
  FUZZ_CHECK(sendAll(bystander.socket->fd(), clientFrame(0x8, std::string_view("\x03\xe8", 2)), byeDeadline,
                     nullptr),
             "the server ended the bystander's connection before its close");
  const ServerFrame bye =
      readFrame(bystander.socket->fd(), bystander.rest, byeDeadline, nullptr, "the close");
  FUZZ_CHECK(
      bye.opcode == 0x8 && bye.payload == std::string_view("\x03\xe8", 2),
      "the bystander's close answered with opcode " + std::to_string(bye.opcode) + ": " + hexOf(bye.payload));
  FUZZ_CHECK(
      !readSome(bystander.socket->fd(), bystander.rest, byeDeadline, nullptr, "the end after the close"),
      "bytes after the close frame: " + hexOf(bystander.rest));
  fuzzed.socket.reset();
  bystander.socket.reset();

  const auto goneDeadline = Clock::now() + kReplyBound;
  while (s.hub().onlineCount() != 0) {
    FUZZ_CHECK(Clock::now() < goneDeadline,
               std::to_string(s.hub().onlineCount()) +
                   " clients still online seconds after both connections closed");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return 0;
}
