#include "metrics/counters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "metrics/message_types.hpp"

namespace quorlane::metrics {
namespace {

TEST(Counters, EveryThreadsCountsAddUpAndOutliveTheThread) {
  const std::uint64_t before = totals()[Event::Rejoin];
  const std::uint64_t sentBefore = totals().sent[messageTypeIndex("chat")];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        add(Event::Rejoin);
        countSent(messageTypeIndex("chat"));
      }
    });
  }
  // All threads must have finished before the totals are read, or the sum could fall short of 4 x
  // 1000.
  for (auto& t : threads) t.join();
  // Every thread has ended: their blocks are free, and the totals stay.
  EXPECT_EQ(totals()[Event::Rejoin] - before, 4000u);
  EXPECT_EQ(totals().sent[messageTypeIndex("chat")] - sentBefore, 4000u);
  // A thread started later must add to what the ended ones left behind, 4000 + 5, and not begin by
  // clearing it.
  std::thread([] { add(Event::Rejoin, 5); }).join();
  EXPECT_EQ(totals()[Event::Rejoin] - before, 4005u);
}

TEST(Counters, StoreCallsFallInTheirBucket) {
  const auto before = totals().store[static_cast<std::size_t>(StoreOperation::Login)];
  observeStoreCall(StoreOperation::Login, std::chrono::microseconds(700));  // <= 1 ms
  // Ten seconds is counted in the number of calls and in the sum but in no bucket, so the buckets
  // together grow by only 1 of the 2 calls. The sum is 700'000 + 10'000'000'000 nanoseconds.
  observeStoreCall(StoreOperation::Login, std::chrono::seconds(10));        // above every bound
  const auto after = totals().store[static_cast<std::size_t>(StoreOperation::Login)];
  EXPECT_EQ(after.count - before.count, 2u);
  EXPECT_EQ(after.buckets[1] - before.buckets[1], 1u);
  std::uint64_t bucketed = 0;
  for (std::size_t i = 0; i < kStoreBuckets.size(); ++i) bucketed += after.buckets[i] - before.buckets[i];
  EXPECT_EQ(bucketed, 1u);
  EXPECT_EQ(after.sumNanos - before.sumNanos, 10'000'700'000u);
}

TEST(Counters, HttpStatusesOutsideTheClassesAreNotCounted) {
  const std::size_t slot = routeSlot("/counters-test");
  const auto before = totals().httpRequests[slot];
  // The class index is the first digit less one: 204 goes to index 1 and 503 to index 4. 99 and
  // 600 fit no class and change nothing.
  countHttpRequest(slot, 204);
  countHttpRequest(slot, 503);
  countHttpRequest(slot, 99);
  countHttpRequest(slot, 600);
  const auto after = totals().httpRequests[slot];
  EXPECT_EQ(after[1] - before[1], 1u);
  EXPECT_EQ(after[4] - before[4], 1u);
  std::uint64_t all = 0;
  for (std::size_t c = 0; c < kStatusClasses; ++c) all += after[c] - before[c];
  EXPECT_EQ(all, 2u);
}

TEST(Counters, RoutePatternsGetOneSlotEachUntilTheTableIsFull) {
  const std::size_t a = routeSlot("/slot-a");
  EXPECT_EQ(routeSlot("/slot-a"), a);
  EXPECT_NE(routeSlot("/slot-b"), a);
  EXPECT_EQ(routeLabels()[a], "/slot-a");
  EXPECT_EQ(routeLabels()[kNoRoute], "none");
  // Asks for more patterns than the table has slots. The index must stay below kMaxRoutes all the
  // same, since it is used to index the counter arrays.
  for (int i = 0; i < static_cast<int>(kMaxRoutes) + 5; ++i) {
    EXPECT_LT(routeSlot("/many-" + std::to_string(i)), kMaxRoutes);
  }
  // Once the table is full, every new pattern shares the last slot, labelled "other". Taken slots
  // are not given back, so this also holds for tests that run later in the same process.
  EXPECT_EQ(routeSlot("/one-too-many"), kMaxRoutes - 1);
  EXPECT_EQ(routeLabels().back(), "other");
  EXPECT_EQ(routeLabels().size(), kMaxRoutes);
}

TEST(Counters, MatchOutcomeLabels) {
  EXPECT_EQ(MatchOutcome::label(MatchOutcome::kAbandoned), "abandoned");
  EXPECT_EQ(MatchOutcome::label(MatchOutcome::kAllDead), "all_dead");
  EXPECT_EQ(MatchOutcome::label(MatchOutcome::tier(1)), "tier_1");
  EXPECT_EQ(MatchOutcome::label(MatchOutcome::tier(kMaxTier)), "tier_" + std::to_string(kMaxTier));
  // Tiers below 1 and above kMaxTier share one label, which keeps the set of labels bounded.
  EXPECT_EQ(MatchOutcome::label(MatchOutcome::tier(0)), "tier_other");
  EXPECT_EQ(MatchOutcome::label(MatchOutcome::tier(kMaxTier + 1)), "tier_other");
}

TEST(MessageTypes, EveryTypeFindsItsOwnIndexAndNothingElseFindsOne) {
  const auto types = messageTypes();
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(messageTypeIndex(types[i]), i) << types[i];
    EXPECT_EQ(messageTypeLabel(i), types[i]);
    // Near misses: the same length and ends, a byte more or less.
    std::string changed(types[i]);
    changed[changed.size() / 2] ^= 0x20;
    EXPECT_EQ(messageTypeIndex(changed), types.size()) << changed;
    EXPECT_EQ(messageTypeIndex(std::string(types[i]) + "s"), types.size()) << types[i];
    EXPECT_EQ(messageTypeIndex(types[i].substr(1)), types.size()) << types[i];
  }
  for (std::string_view other : {"", "c", "ch", "\xff\xff", "CHAT"}) {
    EXPECT_EQ(messageTypeIndex(other), types.size()) << other;
  }
}

TEST(MessageTypes, TheTypeOfAnEncodedMessage) {
  // The index just past the known types stands for all unknown ones, which is why kTypeSlots is
  // one more than their number.
  const std::size_t other = messageTypes().size();
  struct Case {
    std::string message;
    std::size_t expected;
  };
  // The type is read from the end of the text, where it is the last member, without parsing the
  // rest. A type inside the payload or quoted in a chat text is therefore not mistaken for it, and
  // a text without its opening brace still gives "chat". Empty or cut-off input must fall to the
  // unknown index.
  const std::vector<Case> cases = {
      {R"({"type":"heartbeat_ack"})", messageTypeIndex("heartbeat_ack")},
      {R"({"payload":{"type":"chat"},"type":"state_snapshot"})", messageTypeIndex("state_snapshot")},
      {R"({"payload":{"text":"\"type\":\"chat\"}"},"type":"room_state"})", messageTypeIndex("room_state")},
      {R"({"type":"no_such_type"})", other},
      {R"({"payload":{"type":"chat"}})", other},
      {R"("type":"chat"})", messageTypeIndex("chat")},
      {"", other},
      {"\"}", other},
      {R"(type":"chat"})", other},
  };
  for (const auto& c : cases) EXPECT_EQ(encodedMessageTypeIndex(c.message), c.expected) << c.message;
  EXPECT_EQ(messageTypeLabel(other), "other");
  EXPECT_EQ(messageTypes().size() + 1, kTypeSlots);
}

}  // namespace
}  // namespace quorlane::metrics
