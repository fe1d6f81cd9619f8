// Members that never read: a host creates a room, a few members join it
// with long nicknames and then never read their socket (a small receive
// buffer, so the kernel soon stops taking data for them), while the host
// and one more sender fill the room with the largest chats allowed, larger
// ones and ready toggles, each just under the message rate a client is
// allowed. What the server holds for the members is what a stalled client
// costs it; a server with an outgoing budget disconnects them. When the
// attack ends the members read what they were sent, which tells how much
// that was and whether the server closed them.

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "attack.hpp"
#include "attack_io.hpp"
#include "report.hpp"
#include "ws_probe.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using util::Json;

namespace {

constexpr std::size_t kMembers = 4;
// The host and one more member send; both read everything.
constexpr std::size_t kSenders = 2;
constexpr int kReceiveBuffer = 4096;
// Messages per second from each sender: under the 50 a client may send, so
// that the senders themselves are not what the server stops.
constexpr double kSenderRate = 45;
constexpr std::size_t kChatChars = 500;
constexpr std::size_t kNicknameChars = 32;
// Characters above the chat bound: one more than allowed, then more, all
// under the bound of one incoming message (each '<' goes out as six bytes),
// so that only the field's own bound refuses them.
constexpr std::size_t kOversizeChars[] = {kChatChars + 1, 5000, 10000};
constexpr auto kStepPatience = std::chrono::seconds(10);
// After the attack, the members read until the server closes them or
// nothing has come for this long.
constexpr auto kDrainQuiet = std::chrono::seconds(2);
constexpr auto kDrainMost = std::chrono::seconds(20);

// '<' is one character in, six bytes out ("\u003c"): the most a chat of
// legal length can make the server send.
std::string chatText(std::size_t chars) { return std::string(chars, '<'); }

std::string nickname() {
  std::string s;
  for (std::size_t i = 0; i < kNicknameChars; ++i) s += "\xe9\xbe\x8d";  // U+9F8D, three bytes
  return s;
}

std::string kilobytes(std::uint64_t bytes) { return thousands((bytes + 512) / 1024) + " KB"; }

}  // namespace

asio::awaitable<AttackResult> attackNonReaders(AttackSetup setup) {
  AttackResult result;
  const std::string label = "never-reading members";
  auto& io = *setup.io;

  // The host's chat echoes tell which chats the room got.
  WsProbe host;
  std::uint64_t legalEchoed = 0;
  std::uint64_t oversizeEchoed = 0;
  host.setHook([&](const Json& message, std::size_t) {
    if (util::str(message, "type") != "chat") return;
    auto chars = util::str(jsonField(message, "payload"), "text").size();
    (chars <= kChatChars ? legalEchoed : oversizeEchoed) += 1;
  });
  host.open(io, setup.target);
  co_await waitUntil([&] { return host.settled(); }, earliest(setup.deadline, Clock::now() + kStepPatience));
  if (!host.opened()) {
    result.line(label, "the host could not connect: " + endOf(host));
    co_return result;
  }
  host.send(
      {{"type", "create_room"},
       {"payload", {{"nickname", nickname()}, {"max_players", static_cast<int>(kMembers + kSenders)}}}});
  co_await waitUntil([&] { return host.count("room_created") > 0 || host.closed(); },
                     earliest(setup.deadline, Clock::now() + kStepPatience));
  auto roomId = util::str(jsonField(host.last("room_created"), "payload"), "room_id");
  if (roomId.empty()) {
    result.line(label, "no room was created (" + endOf(host) + ")");
    co_return result;
  }

  WsProbe second;
  second.open(io, setup.target);
  std::vector<std::unique_ptr<WsProbe>> members;
  for (std::size_t i = 0; i < kMembers; ++i) {
    members.push_back(std::make_unique<WsProbe>());
    members.back()->open(io, setup.target, WsTuning{kReceiveBuffer, false});
  }
  auto allSettled = [&] {
    return second.settled() &&
           std::all_of(members.begin(), members.end(), [](const auto& m) { return m->settled(); });
  };
  co_await waitUntil(allSettled, earliest(setup.deadline, Clock::now() + kStepPatience));
  Json join = {{"type", "join_room"}, {"payload", {{"room_id", roomId}, {"nickname", nickname()}}}};
  second.send(join);
  for (auto& m : members) m->send(join);
  // Members seated besides the senders.
  auto seatedNow = [&] {
    const auto& players = jsonField(jsonField(host.last("room_state"), "payload"), "players");
    auto n = players.is_array() ? players.size() : std::size_t{0};
    return n > kSenders ? n - kSenders : std::size_t{0};
  };
  co_await waitUntil([&] { return seatedNow() >= kMembers || host.closed(); },
                     earliest(setup.deadline, Clock::now() + kStepPatience));
  auto seated = seatedNow();

  // The senders' flood, paced: of every 10 messages 8 are chats of the
  // largest legal size, 1 toggles the sender's ready flag (a room_state to
  // every member) and 1 is a chat over the bound.
  std::uint64_t legalSent = 0, oversizeSent = 0, toggles = 0;
  WsProbe* senders[kSenders] = {&host, &second};
  auto started = Clock::now();
  auto period =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1 / kSenderRate));
  for (std::uint64_t i = 0; Clock::now() < setup.deadline && !host.closed(); ++i) {
    for (auto* sender : senders) {
      if (i % 10 == 9) {
        auto chars = kOversizeChars[oversizeSent % std::size(kOversizeChars)];
        sender->send({{"type", "send_chat"}, {"payload", {{"text", chatText(chars)}}}});
        ++oversizeSent;
      } else if (i % 10 == 4) {
        sender->send({{"type", "set_ready"}, {"payload", {{"ready", (i / 10) % 2 == 0}}}});
        ++toggles;
      } else {
        sender->send({{"type", "send_chat"}, {"payload", {{"text", chatText(kChatChars)}}}});
        ++legalSent;
      }
    }
    auto next = started + period * static_cast<std::int64_t>(i + 1);
    co_await pause(next - Clock::now());
  }
  auto hostEnd = endOf(host);
  auto roomBytes = host.bytes();

  // Now the members read: everything the server still had for them, then
  // the close if it gave up on them.
  for (auto& m : members) {
    if (m->opened()) m->connection().startReading();
  }
  auto drainEnd = Clock::now() + kDrainMost;
  std::uint64_t lastTotal = ~0ull;
  auto lastChange = Clock::now();
  while (Clock::now() < drainEnd) {
    std::uint64_t total = 0;
    bool allClosed = true;
    for (auto& m : members) {
      total += m->bytes();
      allClosed = allClosed && m->closed();
    }
    if (allClosed) break;
    if (total != lastTotal) {
      lastTotal = total;
      lastChange = Clock::now();
    } else if (Clock::now() - lastChange >= kDrainQuiet) {
      break;
    }
    co_await pause(std::chrono::milliseconds(50));
  }

  std::size_t closedByServer = 0;
  std::vector<std::uint64_t> received;
  std::map<std::string, std::size_t> ends;
  Json memberData = Json::array();
  for (auto& m : members) {
    auto end = endOf(*m);
    ++ends[end];
    if (m->closed()) ++closedByServer;
    received.push_back(m->bytes());
    memberData.push_back({{"received_bytes", m->bytes()}, {"messages", m->messages()}, {"end", end}});
  }
  std::sort(received.begin(), received.end());
  auto median = received.empty() ? 0 : received[received.size() / 2];
  std::string endsText;
  for (const auto& [end, n] : ends)
    endsText += (endsText.empty() ? "" : ", ") + std::to_string(n) + " " + end;

  std::string summary = std::to_string(seated) + " of " + std::to_string(kMembers) + " seated; " +
                        (closedByServer == 0 ? std::string("none disconnected")
                                             : std::to_string(closedByServer) + " disconnected") +
                        " (" + endsText + "); each received " + kilobytes(median) + " (median) of the " +
                        kilobytes(roomBytes) + " the room sent";
  result.line(label, summary);
  result.line(
      "  their room",
      thousands(legalSent) + " chats of " + std::to_string(kChatChars) + " '<' sent, " +
          thousands(legalEchoed) + " echoed; " + thousands(oversizeSent) + " longer (" +
          std::to_string(kChatChars + 1) + " to 10,000) sent, " + thousands(oversizeEchoed) + " echoed; " +
          thousands(toggles) + " ready toggles; " +
          (host.closed() ? "the host ended (" + hostEnd + ") after " + secondsText(started, host.closedAt())
                         : "the host stayed connected") +
          (second.closed() ? ", the other sender ended (" + endOf(second) + ")" : ""));
  result.data = {{"members", kMembers},
                 {"seated", seated},
                 {"disconnected", closedByServer},
                 {"member_received_bytes_median", median},
                 {"room_sent_bytes", roomBytes},
                 {"legal_chats_sent", legalSent},
                 {"legal_chats_echoed", legalEchoed},
                 {"oversize_chats_sent", oversizeSent},
                 {"oversize_chats_echoed", oversizeEchoed},
                 {"ready_toggles", toggles},
                 {"host_end", hostEnd},
                 {"member_detail", memberData}};
  co_return result;
}

}  // namespace quorlane::load
