// voice: one room of six members over plain sockets. The host talks: the
// largest voice frames allowed, just under the frame rate a client may
// send. Four members read everything at once; one more is on a slow link
// (a small receive buffer, read at a fixed pace) and sends a heartbeat ten
// times a second while the voice flows. What the slow member's heartbeats
// take to come back says whether a player's text waits behind the voice
// queued for them; what the fast members get says whether the voice itself
// still flows to those who can take it.

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "attack_io.hpp"
#include "core/heartbeat_ledger.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "util/json.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMembers = 6;
constexpr std::size_t kSlow = kMembers - 1;  // a joiner; member 0 is the host and speaker
constexpr std::size_t kFrameBytes = 64 * 1024;
constexpr double kFrameRate = 95;
constexpr int kSlowReceiveBuffer = 16 * 1024;
constexpr double kSlowBytesPerSecond = 256 * 1000;
constexpr std::size_t kSlowReadChunk = 4096;
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(100);
constexpr auto kSetupPatience = std::chrono::seconds(10);
// After the voice stops, the slow member reads on for at most this long
// for the answers still owed to it.
constexpr auto kDrainMost = std::chrono::seconds(30);
constexpr auto kHeartbeatGoal = std::chrono::seconds(1);
constexpr std::array<unsigned char, 4> kMask = {0x5a, 0xc3, 0x3c, 0xa5};

// A client frame: FIN set, masked with a fixed key (the server only has to
// unmask it; nothing here needs to be unpredictable).
std::string clientFrame(unsigned char opcode, std::string_view payload) {
  std::string f;
  f.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  f.append(reinterpret_cast<const char*>(kMask.data()), kMask.size());
  const std::size_t start = f.size();
  f.append(payload);
  for (std::size_t i = 0; i < n; ++i) f[start + i] = static_cast<char>(f[start + i] ^ kMask[i % 4]);
  return f;
}

// Writes the send time into the first eight payload bytes of a frame made
// by clientFrame (masked in place).
void stampFrame(std::string& frame, std::size_t payloadAt, std::uint64_t nanos) {
  for (std::size_t i = 0; i < 8; ++i) {
    auto byte = static_cast<unsigned char>((nanos >> (8 * i)) & 0xff);
    frame[payloadAt + i] = static_cast<char>(byte ^ kMask[i % 4]);
  }
}

std::uint64_t nowNanos() { return static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()); }

struct Member {
  explicit Member(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::string inbox;  // bytes read, not yet a whole frame
  bool slow = false;
  bool open = false;
  bool inRoom = false;
  bool failed = false;
  std::string why;
  std::string roomId;
  HeartbeatLedger heartbeats;
  std::uint64_t heartbeatsSent = 0;
  std::uint64_t framesReceived = 0;
  std::uint64_t bytesRead = 0;
};

struct Run {
  std::vector<std::unique_ptr<Member>> members;
  Results results;
  bool talking = false;
  // The speaker's and the heartbeat's loops still running.
  int voices = 0;
  bool over = false;
  std::uint64_t framesSent = 0;
};

void fail(Member& m, std::string why) {
  if (m.failed) return;
  m.failed = true;
  m.why = std::move(why);
}

void onText(Run& run, Member& m, std::string_view text, TimePoint at) {
  auto message = util::decode(text);
  const std::string type = util::str(message, "type");
  if (type == "heartbeat_ack") {
    if (auto rtt = m.heartbeats.received(text, at, run.results)) {
      run.results.latencies["slow_heartbeat"].record(*rtt);
    }
  } else if (type == "room_created") {
    m.roomId = util::str(message["payload"], "room_id");
    m.inRoom = true;
  } else if (type == "room_joined") {
    m.inRoom = true;
  } else if (type == "error") {
    fail(m, "server error: " + std::string(text));
  }
}

void onBinary(Run& run, Member& m, std::string_view frame, TimePoint at) {
  ++m.framesReceived;
  if (frame.size() < 2) return;
  const std::size_t idLength =
      (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
  if (frame.size() < 2 + idLength + 8) return;
  std::uint64_t sent = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    sent |= static_cast<std::uint64_t>(static_cast<unsigned char>(frame[2 + idLength + i])) << (8 * i);
  }
  const std::uint64_t now = static_cast<std::uint64_t>(at.time_since_epoch().count());
  run.results.latencies[m.slow ? "slow_voice" : "fast_voice"].record(now > sent ? now - sent : 0);
}

// Takes every whole server frame off the member's inbox.
void parseFrames(Run& run, Member& m, TimePoint at) {
  std::size_t pos = 0;
  for (;;) {
    const std::string_view rest = std::string_view(m.inbox).substr(pos);
    if (rest.size() < 2) break;
    const auto b0 = static_cast<unsigned char>(rest[0]);
    const auto b1 = static_cast<unsigned char>(rest[1]);
    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7f;
    if (length == 126) {
      if (rest.size() < 4) break;
      length = (static_cast<std::uint64_t>(static_cast<unsigned char>(rest[2])) << 8) |
               static_cast<unsigned char>(rest[3]);
      header = 4;
    } else if (length == 127) {
      if (rest.size() < 10) break;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<unsigned char>(rest[2 + i]);
      header = 10;
    }
    if (rest.size() < header + length) break;
    const std::string_view payload = rest.substr(header, length);
    switch (b0 & 0x0f) {
      case 0x1:
        onText(run, m, payload, at);
        break;
      case 0x2:
        onBinary(run, m, payload, at);
        break;
      case 0x8:
        fail(m, "closed by the server");
        break;
      default:
        break;  // pings are answered by nobody here: the run is far shorter than the keep-alive
    }
    pos += header + length;
  }
  m.inbox.erase(0, pos);
}

asio::awaitable<void> readLoop(Run& run, Member& m) {
  std::vector<char> buffer(m.slow ? kSlowReadChunk : 256 * 1024);
  asio::steady_timer pace(m.socket.get_executor());
  const TimePoint start = Clock::now();
  while (!run.over) {
    if (m.slow) {
      // The next read starts once what was read so far fits the link's rate.
      const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                   static_cast<double>(m.bytesRead) / kSlowBytesPerSecond * 1e9));
      if (due > Clock::now()) {
        pace.expires_at(due);
        ErrorCode ignored;
        co_await pace.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
    }
    ErrorCode ec;
    const std::size_t n = co_await m.socket.async_read_some(asio::buffer(buffer),
                                                            asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!run.over) fail(m, "read: " + ec.message());
      co_return;
    }
    m.bytesRead += n;
    const bool handshaking = !m.open;
    m.inbox.append(buffer.data(), n);
    if (handshaking) {
      auto end = m.inbox.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (!m.inbox.starts_with("HTTP/1.1 101")) {
        fail(m, "handshake refused: " + m.inbox.substr(0, m.inbox.find("\r\n")));
        co_return;
      }
      m.inbox.erase(0, end + 4);
      m.open = true;
    }
    parseFrames(run, m, Clock::now());
  }
}

// Counts a loop that writes while the voice flows: the sockets are closed
// only once none is left.
struct Voice {
  explicit Voice(Run& r) : run(r) { ++run.voices; }
  ~Voice() { --run.voices; }
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;
  Run& run;
};

asio::awaitable<void> speak(Run& run, Member& speaker) {
  std::string payload(kFrameBytes, '\0');
  for (std::size_t i = 8; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131);
  std::string frame = clientFrame(0x2, payload);
  const std::size_t payloadAt = frame.size() - payload.size();
  asio::steady_timer tick(speaker.socket.get_executor());
  const TimePoint start = Clock::now();
  Voice voice(run);
  while (run.talking) {
    stampFrame(frame, payloadAt, nowNanos());
    ErrorCode ec;
    co_await asio::async_write(speaker.socket, asio::buffer(frame),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      fail(speaker, "write: " + ec.message());
      co_return;
    }
    ++run.framesSent;
    tick.expires_at(start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                static_cast<double>(run.framesSent) / kFrameRate * 1e9)));
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> beat(Run& run, Member& m) {
  const std::string frame = clientFrame(0x1, HeartbeatLedger::kHeartbeat);
  asio::steady_timer tick(m.socket.get_executor());
  Voice voice(run);
  while (run.talking) {
    m.heartbeats.sent(Clock::now());
    ++m.heartbeatsSent;
    ErrorCode ec;
    co_await asio::async_write(m.socket, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      fail(m, "write: " + ec.message());
      co_return;
    }
    tick.expires_after(kHeartbeatPeriod);
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> send(Member& m, const util::Json& message) {
  const std::string frame = clientFrame(0x1, util::encode(message));
  ErrorCode ec;
  co_await asio::async_write(m.socket, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) fail(m, "write: " + ec.message());
}

bool anyFailed(const Run& run) {
  return std::any_of(run.members.begin(), run.members.end(), [](const auto& m) { return m->failed; });
}

asio::awaitable<void> conduct(Run& run, const Target& target, double duration) {
  const std::string request =
      "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const TimePoint setupEnd = Clock::now() + kSetupPatience;
  for (auto& m : run.members) {
    ErrorCode ec = openSocket(m->socket, target);
    // Set before connecting, so that the advertised window stays small.
    if (!ec && m->slow) m->socket.set_option(asio::socket_base::receive_buffer_size(kSlowReceiveBuffer), ec);
    if (!ec) co_await m->socket.async_connect(target.endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) m->socket.set_option(tcp::no_delay(true), ec);
    if (!ec) ec = co_await writeBy(m->socket, request, setupEnd);
    if (ec) {
      fail(*m, "connect: " + ec.message());
      co_return;
    }
    asio::co_spawn(m->socket.get_executor(), readLoop(run, *m), asio::detached);
  }
  auto& host = *run.members.front();
  co_await waitUntil([&] { return host.open || anyFailed(run); }, setupEnd);
  // Each co_await stands alone: GCC 12 mishandles temporaries that live
  // across one inside a larger expression.
  const util::Json create = {{"type", "create_room"},
                             {"payload", {{"nickname", "host"}, {"max_players", kMembers}}}};
  co_await send(host, create);
  co_await waitUntil([&] { return !host.roomId.empty() || anyFailed(run); }, setupEnd);
  if (host.roomId.empty()) {
    fail(host, host.failed ? host.why : "no room_created");
    co_return;
  }
  for (std::size_t i = 1; i < kMembers; ++i) {
    auto& m = *run.members[i];
    co_await waitUntil([&] { return m.open || m.failed; }, setupEnd);
    const util::Json join = {
        {"type", "join_room"},
        {"payload", {{"room_id", host.roomId}, {"nickname", "member" + std::to_string(i)}}}};
    co_await send(m, join);
  }
  const bool seated = co_await waitUntil(
      [&] {
        return anyFailed(run) ||
               std::all_of(run.members.begin(), run.members.end(), [](const auto& m) { return m->inRoom; });
      },
      setupEnd);
  if (!seated || anyFailed(run)) {
    for (auto& m : run.members) {
      if (!m->inRoom) fail(*m, m->failed ? m->why : "not seated in time");
    }
    co_return;
  }

  run.talking = true;
  const TimePoint t0 = Clock::now();
  auto& slow = *run.members[kSlow];
  asio::co_spawn(host.socket.get_executor(), speak(run, host), asio::detached);
  asio::co_spawn(slow.socket.get_executor(), beat(run, slow), asio::detached);
  const auto window =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(duration));
  co_await pause(window);
  run.talking = false;
  run.results.add("window_ns", nanosSince(t0, Clock::now()));
  co_await waitUntil([&] { return (slow.heartbeats.inFlight() == 0 || slow.failed) && run.voices == 0; },
                     Clock::now() + kDrainMost);
  run.over = true;
  for (auto& m : run.members) {
    ErrorCode ignored;
    m->socket.close(ignored);
  }
}

}  // namespace

int runVoice(const Options& options, const Target& target) {
  const double duration = options.duration > 0 ? options.duration : 10;
  asio::io_context io;
  Run run;
  for (std::size_t i = 0; i < kMembers; ++i) {
    run.members.push_back(std::make_unique<Member>(io));
    run.members.back()->slow = i == kSlow;
  }
  asio::co_spawn(io, conduct(run, target, duration), asio::detached);
  io.run();

  auto& slow = *run.members[kSlow];
  Results& r = run.results;
  const double window = static_cast<double>(r.counter("window_ns")) / 1e9;
  const std::uint64_t unanswered = slow.heartbeats.inFlight();
  std::uint64_t fastFrames = 0;
  for (std::size_t i = 1; i < kSlow; ++i) fastFrames += run.members[i]->framesReceived;
  const std::uint64_t fastListeners = kSlow - 1;

  Report report("voice", "a room of 6 at " + target.host + target.path +
                             ": 64 KiB frames at 95/s from the host, " +
                             "one member reading 256 KB/s through a 16 KiB receive buffer");
  report.count("voice frames sent", "frames_sent", run.framesSent);
  report.rate("voice frames sent/s", "frames_sent_per_s",
              window > 0 ? static_cast<double>(run.framesSent) / window : 0);
  report.rate("frames/s to each fast member", "fast_frames_per_s",
              window > 0 ? static_cast<double>(fastFrames) / static_cast<double>(fastListeners) / window : 0);
  report.latency("fast members' voice", "fast_voice", r.latencies["fast_voice"]);
  report.count("frames to the slow member", "slow_frames", slow.framesReceived);
  report.latency("slow member's voice", "slow_voice", r.latencies["slow_voice"]);
  report.count("slow member's heartbeats", "slow_heartbeats", slow.heartbeatsSent);
  report.count("  unanswered", "slow_heartbeats_unanswered", unanswered);
  const auto& rtt = r.latencies["slow_heartbeat"];
  report.latency("slow member's heartbeat round trip", "slow_heartbeat", rtt);
  for (const auto& m : run.members) {
    if (m->failed) r.error(m->why);
  }
  report.check("every heartbeat answered", unanswered == 0, thousands(unanswered) + " not");
  report.check("heartbeat p99 within 1 s",
               rtt.count() > 0 && rtt.percentile(99) <= static_cast<std::uint64_t>(
                                                            std::chrono::nanoseconds(kHeartbeatGoal).count()),
               "");
  return report.print(r);
}

}  // namespace quorlane::load
