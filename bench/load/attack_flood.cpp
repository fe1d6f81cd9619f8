// Message flood: one connection, seated alone in a room of its own, sends
// heartbeats and short chats (each answered or echoed) as fast as the
// server takes them, up to a count. A server with a message rate limit
// stops answering the excess and, if it goes on, disconnects the client.

#include "attack.hpp"
#include "attack_io.hpp"
#include "report.hpp"
#include "ws_probe.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using util::Json;

namespace {

// Messages kept queued on the connection: enough that the socket never
// waits for the tool, few enough that the count sent is known closely.
constexpr std::size_t kQueued = 64;
constexpr auto kStepPatience = std::chrono::seconds(10);
// After the flood, answers still on their way are awaited this long.
constexpr auto kDrain = std::chrono::seconds(3);

}  // namespace

asio::awaitable<AttackResult> attackFlood(AttackSetup setup) {
  AttackResult result;
  const std::string label = "message flood";
  WsProbe probe;
  probe.open(*setup.io, setup.target);
  co_await waitUntil([&] { return probe.settled(); }, earliest(setup.deadline, Clock::now() + kStepPatience));
  if (!probe.opened()) {
    result.line(label, "could not connect: " + endOf(probe));
    co_return result;
  }
  probe.send({{"type", "create_room"}, {"payload", {{"nickname", "flood"}}}});
  co_await waitUntil([&] { return probe.count("room_created") > 0 || probe.closed(); },
                     earliest(setup.deadline, Clock::now() + kStepPatience));

  const auto most = setup.options->floodMessages;
  const std::string heartbeat = util::encode({{"type", "heartbeat"}});
  const std::string chat = util::encode({{"type", "send_chat"}, {"payload", {{"text", "flood"}}}});
  std::uint64_t pushed = 0;
  std::uint64_t sentAtClose = 0;
  auto started = Clock::now();
  while (pushed < most && Clock::now() < setup.deadline && !probe.closed()) {
    while (pushed < most && probe.connection().queued() < kQueued) {
      probe.sendRaw(pushed % 2 == 0 ? heartbeat : chat);
      ++pushed;
    }
    co_await pause(std::chrono::microseconds(200));
  }
  auto floodEnd = Clock::now();
  // What was still queued when the flood stopped never reached the server.
  std::uint64_t sent = pushed - (probe.closed() ? 0 : probe.connection().queued());
  if (probe.closed()) sentAtClose = pushed;
  co_await waitUntil([&] { return probe.closed() || probe.connection().queued() == 0; }, floodEnd + kDrain);
  auto answered = [&] { return probe.count("heartbeat_ack") + probe.count("chat"); };
  co_await waitUntil([&] { return probe.closed() || answered() >= sent; }, floodEnd + kDrain);
  auto seconds = std::chrono::duration<double>(floodEnd - started).count();

  std::string text;
  if (probe.closed()) {
    text = "disconnected (" + probe.why() + ") after " + secondsText(started, probe.closedAt()) +
           " and at most " + thousands(sentAtClose) + " messages; ";
  } else {
    text = "not disconnected: " + thousands(sent) + " messages in " + secondsText(started, floodEnd) + " (" +
           thousands(static_cast<std::uint64_t>(seconds > 0 ? static_cast<double>(sent) / seconds : 0)) +
           "/s); ";
  }
  // Heartbeats and chats alternate, a heartbeat first.
  auto sentTotal = probe.closed() ? sentAtClose : sent;
  text += thousands(probe.count("heartbeat_ack")) + " of " + thousands((sentTotal + 1) / 2) +
          " heartbeats answered, " + thousands(probe.count("chat")) + " of " + thousands(sentTotal / 2) +
          " chats echoed";
  result.line(label, text);
  result.data = {{"pushed", pushed},
                 {"sent", sentTotal},
                 {"seconds", seconds},
                 {"acks", probe.count("heartbeat_ack")},
                 {"chats_echoed", probe.count("chat")},
                 {"end", endOf(probe)}};
  co_return result;
}

}  // namespace quorlane::load
