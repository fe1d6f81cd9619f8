// What one client may cost the server: a client that stops reading, one that
// sends oversized messages and one that floods are each cut off, and only
// that client.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "handler/hub.hpp"
#include "metrics/counters.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;
using namespace std::chrono_literals;

constexpr int kPolicyViolation = 1008;
constexpr int kTooBig = 1009;
const std::string kAck = R"({"type":"heartbeat_ack"})";

// A heartbeat of exactly `bytes` bytes: JSON allows the padding.
std::string paddedHeartbeat(std::size_t bytes) {
  std::string text = R"({"type":"heartbeat")";
  text.append(bytes - text.size() - 1, ' ');
  text += '}';
  return text;
}

// Reads until the server closes the connection; counts the acks met on the way.
int acksUntilClosed(WsClient& c) {
  int acks = 0;
  while (auto frame = c.readFrame(5000ms)) {
    if (frame->data == kAck) ++acks;
  }
  return acks;
}

// Sends `count` times, or until the connection refuses: the server may cut
// it off part of the way.
void sendUpTo(int count, const std::function<void()>& sendOne) {
  try {
    for (int i = 0; i < count; ++i) sendOne();
  } catch (const std::exception&) {
  }
}

bool roomStateWithOnly(const Json& msg, const std::string& nickname) {
  if (util::str(msg, "type") != "room_state") return false;
  const Json& players = msg["payload"]["players"];
  return players.is_array() && players.size() == 1 && players[0]["nickname"] == nickname;
}

// Reads room_state messages until one lists `count` players.
void waitForPlayers(WsClient& c, std::size_t count) {
  for (;;) {
    Json state = c.readUntil("room_state");
    ASSERT_TRUE(state.is_object());
    if (state["payload"]["players"].size() == count) return;
  }
}

// Reads until a room_state shows `nickname` alone, looking first at what
// reads skipped since `mark` (an earlier size of `skipped()`).
bool seesRoomWithOnly(WsClient& c, const std::string& nickname, std::size_t mark) {
  const auto& skipped = c.skipped();
  if (std::any_of(skipped.begin() + static_cast<std::ptrdiff_t>(mark), skipped.end(),
                  [&](const Json& m) { return roomStateWithOnly(m, nickname); })) {
    return true;
  }
  for (;;) {
    Json msg = c.readUntil("room_state");
    if (!msg.is_object()) return false;
    if (roomStateWithOnly(msg, nickname)) return true;
  }
}

std::string createRoom(WsClient& host) {
  host.send("create_room", {{"nickname", "host"}, {"max_players", 6}});
  return host.readUntil("room_created")["payload"]["room_id"];
}

TEST(ConnectionLimits, ClientThatNeverReadsIsDisconnectedAndTheRoomCarriesOn) {
  handler::ConnectionLimits limits = unratedLimits();  // the host chats as fast as it can
  limits.sendBudgetBytes = 64 * 1024;
  limits.closeGrace = 200ms;
  TestServer server(fastTimings(), {}, limits);
  WsClient host(server.host(), server.port());
  std::string roomID = createRoom(host);

  // A small receive buffer: the server's writes to it back up after a few
  // kilobytes, and it never reads any of them.
  WsClient stuck(server.host(), server.port(), "/ws", 4096);
  stuck.send("join_room", {{"room_id", roomID}, {"nickname", "stuck"}});
  waitForPlayers(host, 2);
  const std::size_t mark = host.skipped().size();

  // The longest chat allowed, of the character that grows most on the way
  // out ('<' is written as six bytes). The host reads its own copy of each,
  // so it keeps up.
  const std::string text(server.hub().fieldLimits.chatMaxChars, '<');
  int sent = 0;
  while (server.hub().onlineCount() == 2 && sent < 5000) {
    host.send("send_chat", {{"text", text}});
    ASSERT_TRUE(host.readUntil("chat").is_object());
    ++sent;
  }
  EXPECT_EQ(server.hub().onlineCount(), 1u) << "still connected after " << sent << " chats";
  EXPECT_TRUE(seesRoomWithOnly(host, "host", mark));
  host.send("heartbeat");
  EXPECT_EQ(host.readUntil("heartbeat_ack")["type"], "heartbeat_ack");
}

TEST(ConnectionLimits, MessageOverItsKindsBoundClosesThatConnectionOnly) {
  handler::ConnectionLimits limits;
  limits.maxTextMessageBytes = 1024;
  limits.maxVoiceFrameBytes = 4096;
  TestServer server(fastTimings(), {}, limits);
  WsClient bystander(server.host(), server.port());

  struct Case {
    const char* name;
    bool binary;
    std::size_t bytes;
    bool closes;
  };
  const Case cases[] = {
      {"text at its bound", false, 1024, false},
      {"text one byte over", false, 1025, true},
      {"text over both bounds", false, 5000, true},
      {"voice over the text bound, within its own", true, 4096, false},
      {"voice one byte over", true, 4097, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsClient client(server.host(), server.port());
    if (c.binary) {
      client.sendBinary(std::string(c.bytes, '\x01'));
      client.send("heartbeat");
    } else {
      client.sendText(paddedHeartbeat(c.bytes));
    }
    if (c.closes) {
      EXPECT_EQ(acksUntilClosed(client), 0);
      EXPECT_TRUE(client.closed());
      EXPECT_EQ(client.closeCode(), kTooBig);
    } else {
      EXPECT_EQ(client.readText(), kAck);
    }
  }
  bystander.send("heartbeat");
  EXPECT_EQ(bystander.readText(), kAck);
}

TEST(ConnectionLimits, HeartbeatFloodIsDroppedBeyondTheRateThenCutOff) {
  const handler::ConnectionLimits limits;  // the server's own, rates included
  TestServer server(fastTimings(), {}, limits);
  WsClient flooder(server.host(), server.port());
  WsClient bystander(server.host(), server.port());
  const auto before = metrics::totals();
  auto start = std::chrono::steady_clock::now();
  // A burst is answered in full.
  const int burst = static_cast<int>(limits.messageBurst);
  for (int i = 0; i < burst; ++i) flooder.send("heartbeat");
  for (int i = 0; i < burst; ++i) ASSERT_EQ(flooder.readText(), kAck) << "heartbeat " << i << " of the burst";
  // Beyond it no more than the rate allows; answers still queued when the
  // flooder is cut off are dropped with the connection, so only the upper
  // bound holds.
  sendUpTo(2000, [&] { flooder.send("heartbeat"); });
  int acks = acksUntilClosed(flooder);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(acks, limits.messageRate * elapsed + 10) << "in " << elapsed << " s";
  EXPECT_TRUE(flooder.closed());
  EXPECT_EQ(flooder.closeCode(), kPolicyViolation);
  // The cut-off comes only after more than the overflow limit were dropped,
  // and each of them was counted as text.
  const auto after = metrics::totals();
  using metrics::Event;
  EXPECT_GT(after[Event::TextRateLimited] - before[Event::TextRateLimited], limits.overflowLimit);
  EXPECT_EQ(after[Event::VoiceRateLimited], before[Event::VoiceRateLimited]);
  bystander.send("heartbeat");
  EXPECT_EQ(bystander.readText(), kAck);
}

TEST(ConnectionLimits, VoiceFloodIsCutOffAndTheRoomCarriesOn) {
  TestServer server(fastTimings(), {}, handler::ConnectionLimits{});
  WsClient host(server.host(), server.port());
  std::string roomID = createRoom(host);
  WsClient talker(server.host(), server.port());
  talker.send("join_room", {{"room_id", roomID}, {"nickname", "talker"}});
  waitForPlayers(host, 2);
  const std::size_t mark = host.skipped().size();

  const std::string pcm(960, '\x02');
  const auto before = metrics::totals();
  sendUpTo(2000, [&] { talker.sendBinary(pcm); });
  acksUntilClosed(talker);  // read to the close
  EXPECT_TRUE(talker.closed());
  EXPECT_EQ(talker.closeCode(), kPolicyViolation);
  const auto after = metrics::totals();
  using metrics::Event;
  EXPECT_GT(after[Event::VoiceRateLimited] - before[Event::VoiceRateLimited],
            handler::ConnectionLimits{}.overflowLimit);
  EXPECT_TRUE(seesRoomWithOnly(host, "host", mark));
}

// A quiet connection is pinged at half the idle time-out: one that answers
// (the test client does whenever it reads) stays, one that never does is
// dropped as lost once the time-out has passed.
TEST(ConnectionLimits, QuietConnectionIsKeptAliveByPingsAndASilentOneIsDropped) {
  handler::ConnectionLimits limits = unratedLimits();
  limits.idleTimeout = 600ms;
  TestServer server(fastTimings(), {}, limits);
  WsClient answering(server.host(), server.port());
  WsClient silent(server.host(), server.port());
  for (int i = 0; i < 200 && server.hub().onlineCount() != 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.hub().onlineCount(), 2u);

  // Reading, the test client answers the server's pings by itself; it sends
  // nothing else for well over the time-out.
  EXPECT_TRUE(answering.silentFor(1800ms));
  EXPECT_FALSE(answering.closed());
  EXPECT_EQ(server.hub().onlineCount(), 1u) << "the silent connection is still counted";
  answering.send("heartbeat");
  EXPECT_EQ(answering.readText(), kAck);

  // The silent one never read its ping, so it never answered: it is gone.
  while (silent.readFrame(2000ms)) {
  }
  EXPECT_TRUE(silent.closed());
}

}  // namespace
}  // namespace quorlane::testing
