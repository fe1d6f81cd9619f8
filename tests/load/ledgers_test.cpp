/*
 * Plays scripted timelines into the heartbeat and chat ledgers and checks the latencies,
 * deliveries and errors that come out. Each event goes to the ledger in order with its own
 * instant, and every table case starts with a fresh ledger and fresh Results. What is still owed
 * turns into errors only in finish(), so the errors of a table case are compared after that call.
 * Chat texts come from the ledger's nextText() and are handed back to received() in the payload,
 * as the echo of a server would do.
 */
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "core/chat_ledger.hpp"
#include "core/heartbeat_ledger.hpp"
#include "load/test_time.hpp"

namespace quorlane::load {
namespace {

// Heartbeat sequences: 's' sends at a time, 'r' receives a frame at a time.
struct HbEvent {
  char kind;
  // Microseconds for at(), while round trips are compared in nanoseconds: sent at 0 and answered
  // at 50 gives 50'000.
  int us;
  std::string frame;
};

TEST(HeartbeatLedgerTest, ReceivedSequencesAreJudged) {
  const std::string ack = R"({"type":"heartbeat_ack"})";
  struct Case {
    const char* name;
    std::vector<HbEvent> events;
    std::vector<std::uint64_t> roundTrips;  // nanoseconds, in order
    std::map<std::string, std::uint64_t> errors;
  };
  // An ack carries no id, so it settles the oldest open heartbeat: sends at 0 and 10 with acks at
  // 50 and 70 give 50 and 60 microseconds. A frame of the wrong type settles nothing, which is why
  // those cases expect the missing reply as well.
  const Case cases[] = {
      {"answered in order",
       {{'s', 0, ""}, {'s', 10, ""}, {'r', 50, ack}, {'r', 70, ack}},
       {50'000, 60'000},
       {}},
      {"ack in another spelling",
       {{'s', 0, ""}, {'r', 5, R"({"payload":null,"type":"heartbeat_ack"})"}},
       {5'000},
       {}},
      {"missing reply", {{'s', 0, ""}, {'s', 1, ""}, {'r', 9, ack}}, {9'000}, {{err::kMissingReply, 1}}},
      {"ack nobody asked for", {{'r', 3, ack}}, {}, {{err::kUnexpectedReply, 1}}},
      {"wrong type",
       {{'s', 0, ""}, {'r', 4, R"({"payload":{"message":"x"},"type":"error"})"}},
       {},
       {{err::kWrongType, 1}, {err::kMissingReply, 1}}},
      {"not JSON",
       {{'s', 0, ""}, {'r', 4, "heartbeat_ack"}},
       {},
       {{err::kWrongType, 1}, {err::kMissingReply, 1}}},
  };
  for (const auto& c : cases) {
    HeartbeatLedger ledger;
    Results results;
    std::vector<std::uint64_t> rtts;
    for (const auto& e : c.events) {
      if (e.kind == 's') {
        ledger.sent(at(e.us));
      } else if (auto rtt = ledger.received(e.frame, at(e.us), results)) {
        rtts.push_back(*rtt);
      }
    }
    // Heartbeats still open are counted as missing here; before this call they are only pending.
    ledger.finish(results);
    EXPECT_EQ(rtts, c.roundTrips) << c.name;
    EXPECT_EQ(results.errors, c.errors) << c.name;
  }
}

// Chat sequences in a room of three: 's' member sends its next message,
// 'r' member receives the given message (sender, sequence number).
struct ChatEvent {
  char kind;
  std::size_t member;
  // Read only for 'r' events; an 's' event leaves both this and the sequence number at 0.
  std::size_t sender = 0;
  std::uint64_t seq = 0;
};

TEST(ChatRoomLedgerTest, EveryMemberMustGetEveryMessageOnceAndInOrder) {
  struct Case {
    const char* name;
    std::vector<ChatEvent> events;
    std::uint64_t deliveries;
    std::map<std::string, std::uint64_t> errors;
  };
  std::vector<ChatEvent> allToAll = {{'s', 0}, {'r', 0, 0, 0}, {'r', 1, 0, 0}, {'r', 2, 0, 0}};
  // Each message is owed to all three members, the sender included. In the gap case three messages
  // make nine copies, two arrive and seven are lost; skipping from #0 to #2 is a loss, not an
  // order error. A duplicate is an order error and no second delivery, so members 1 and 2 remain
  // as the two losses.
  const Case cases[] = {
      {"one message reaches all three", allToAll, 3, {}},
      {"sender misses its own echo", {{'s', 0}, {'r', 1, 0, 0}, {'r', 2, 0, 0}}, 2, {{err::kLostChat, 1}}},
      {"gap in the middle",
       {{'s', 1}, {'s', 1}, {'s', 1}, {'r', 0, 1, 0}, {'r', 0, 1, 2}},
       2,
       // member 0 lost #1; members 1 and 2 lost all three
       {{err::kLostChat, 7}}},
      {"duplicate",
       {{'s', 2}, {'r', 0, 2, 0}, {'r', 0, 2, 0}},
       1,
       {{err::kChatOutOfOrder, 1}, {err::kLostChat, 2}}},
      {"message never sent", {{'s', 0}, {'r', 1, 0, 1}}, 0, {{err::kBadPayload, 1}, {err::kLostChat, 3}}},
  };
  for (const auto& c : cases) {
    ChatRoomLedger ledger(3);
    // Payloads name the sender by id, so the ids must be known before the first message is
    // received.
    for (std::size_t m = 0; m < 3; ++m) ledger.setMemberId(m, "id" + std::to_string(m));
    Results results;
    std::map<std::pair<std::size_t, std::uint64_t>, std::string> texts;
    std::vector<std::uint64_t> count(3, 0);
    std::uint64_t deliveries = 0;
    int clock = 0;
    for (const auto& e : c.events) {
      // Every event is 10 microseconds after the one before, so no message arrives earlier than it
      // was sent.
      clock += 10;
      if (e.kind == 's') {
        // Keeps the text under its sender and that sender's own count from 0, the pair by which a
        // later 'r' event names it.
        texts[{e.member, count[e.member]++}] = ledger.nextText(e.member, at(clock));
        continue;
      }
      // A message that was never sent has no stored text, so one is made up from its number:
      // sequence 1 becomes "1 0".
      auto text = texts.count({e.sender, e.seq}) ? texts[{e.sender, e.seq}] : std::to_string(e.seq) + " 0";
      util::Json payload{{"sender_id", "id" + std::to_string(e.sender)}, {"nickname", "n"}, {"text", text}};
      if (ledger.received(e.member, payload, at(clock), results)) ++deliveries;
    }
    ledger.finish(results);
    EXPECT_EQ(deliveries, c.deliveries) << c.name;
    EXPECT_EQ(results.errors, c.errors) << c.name;
  }
}

TEST(ChatRoomLedgerTest, LatencyIsArrivalMinusTheStampAndStrangersAreRefused) {
  ChatRoomLedger ledger(2);
  ledger.setMemberId(0, "alice");
  ledger.setMemberId(1, "bob");
  Results results;
  auto text = ledger.nextText(0, at(100));
  auto latency = ledger.received(1, {{"sender_id", "alice"}, {"text", text}}, at(350), results);
  ASSERT_TRUE(latency.has_value());
  EXPECT_EQ(*latency, 250'000u);
  // One message in a room of two is owed twice; bob's copy has arrived, which leaves one.
  EXPECT_EQ(ledger.undelivered(), 1u);  // alice's own copy

  // An unknown sender, a text that nextText() did not make and a text that is no string are each
  // refused. None of them may settle alice's open copy, which is still counted lost below.
  for (const util::Json& bad : {util::Json{{"sender_id", "mallory"}, {"text", text}},
                                util::Json{{"sender_id", "alice"}, {"text", "hello"}},
                                util::Json{{"sender_id", "alice"}, {"text", 5}}}) {
    EXPECT_FALSE(ledger.received(0, bad, at(400), results).has_value()) << bad.dump();
  }
  EXPECT_EQ(results.errors.at(err::kBadPayload), 3u);

  // Alice's own copy, arriving after the run was judged, was counted lost
  // once and is not judged again.
  ledger.finish(results);
  EXPECT_EQ(results.errors.at(err::kLostChat), 1u);
  EXPECT_FALSE(ledger.received(0, {{"sender_id", "alice"}, {"text", text}}, at(900), results).has_value());
  ledger.finish(results);
  // Three bad payloads and one lost copy. Neither the late arrival nor the second finish() adds to
  // them.
  EXPECT_EQ(results.errorCount(), 4u);
}

}  // namespace
}  // namespace quorlane::load
