#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "metrics/counters.hpp"
#include "util/send_queue.hpp"

namespace quorlane::util {
namespace {

TEST(SendQueue, KeepsFirst256AndDropsLaterWhileWriterStalls) {
  SendQueue q;
  for (int i = 0; i < 300; ++i) {
    bool accepted = q.push(std::to_string(i));
    // Nothing is drained, so pushes 0 to 255 fill the default capacity and 256 to 299 are refused.
    EXPECT_EQ(accepted, i < 256) << i;
  }
  std::vector<OutMessage> out;
  ASSERT_TRUE(q.drain(out));
  ASSERT_EQ(out.size(), 256u);
  EXPECT_EQ(*out.front().data, "0");
  EXPECT_EQ(*out.back().data, "255");
}

TEST(SendQueue, ClosedQueueSwallowsPushes) {
  SendQueue q;
  q.push("a");
  q.close();
  EXPECT_FALSE(q.push("b"));
  std::vector<OutMessage> out;
  // Closing also discards what was accepted earlier: "a" is never handed out.
  EXPECT_FALSE(q.drain(out));
  EXPECT_TRUE(out.empty());
}

// Queues share their bounds with every queue made with the same ones; each
// must still be held to its own, however many sets are in use at once.
TEST(SendQueue, QueuesMadeWithDifferentBoundsKeepTheirOwn) {
  std::vector<std::unique_ptr<SendQueue>> queues;
  for (std::size_t capacity = 1; capacity <= 40; ++capacity) {
    queues.push_back(std::make_unique<SendQueue>(capacity, 1, 1000 + capacity));
    queues.push_back(std::make_unique<SendQueue>(capacity));
  }
  for (std::size_t i = 0; i < queues.size(); ++i) {
    const std::size_t capacity = i / 2 + 1;
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    std::size_t accepted = 0;
    while (queues[i]->push("m")) ++accepted;
    EXPECT_EQ(accepted, capacity);
  }
  // The byte budget of the first kind: 1000 + capacity bytes in all.
  SendQueue big(10, 1, 1005);
  EXPECT_TRUE(big.push(std::string(1005, 'b')));
  EXPECT_FALSE(big.push("b"));
  EXPECT_TRUE(big.overflowed());
}

// A run of pushes, drains and completed writes against one queue, with what
// each step must return. "Write" finishes the oldest message the writer holds.
struct Step {
  enum Op { Text, Audio, Drain, Write } op;
  // The payload size for a push; Drain and Write ignore it.
  std::size_t bytes = 0;
  // Write returns nothing, so its steps must keep the default true.
  bool result = true;
};

struct Script {
  const char* name;
  std::size_t capacity;
  std::size_t audioBudget;
  std::size_t byteBudget;
  std::vector<Step> steps;
  bool overflows;
};

TEST(SendQueue, BoundsCountEveryMessageUntilItIsWritten) {
  using S = Step;
  const std::vector<Script> scripts = {
      {"the count includes the writer's batch",
       2,
       32,
       1000,
       {{S::Text, 1},
        {S::Text, 1},
        {S::Drain},
        {S::Text, 1, false},
        {S::Write},
        {S::Text, 1},
        {S::Text, 1, false}},
       false},
      {"bytes include the writer's batch and leave with each write",
       256,
       32,
       10,
       {{S::Text, 6},
        {S::Drain},
        {S::Text, 4},
        {S::Write},
        {S::Text, 6},
        {S::Drain},
        {S::Write},
        {S::Write},
        {S::Text, 10}},
       false},
      {"one byte over the budget overflows; then nothing gets in or out",
       256,
       32,
       10,
       {{S::Text, 6},
        {S::Drain},
        {S::Text, 3},
        {S::Text, 2, false},
        {S::Write},
        {S::Text, 1, false},
        {S::Audio, 1, false},
        {S::Drain, 0, false}},
       true},
      {"a message bigger than the whole budget overflows an empty queue",
       256,
       32,
       10,
       {{S::Text, 11, false}},
       true},
      {"a full count drops without overflowing", 1, 32, 10, {{S::Text, 10}, {S::Text, 10, false}}, false},
      {"audio has its own count, including the batch, and never overflows",
       256,
       2,
       10,
       {{S::Audio, 100},
        {S::Audio, 100},
        {S::Audio, 1},  // the oldest queued frame makes room
        {S::Text, 10},
        {S::Drain},
        {S::Audio, 1, false},  // both frames are the writer's now
        {S::Write},            // the text, which was drained first
        {S::Audio, 1, false},
        {S::Write},
        {S::Audio, 100}},
       false},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.name);
    SendQueue q(script.capacity, script.audioBudget, script.byteBudget);
    std::deque<OutMessage> batch;
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      bool result = true;
      switch (step.op) {
        case Step::Text:
          result = q.push(std::string(step.bytes, 't'));
          break;
        case Step::Audio:
          result = q.pushAudio(std::make_shared<const std::string>(step.bytes, 'a'));
          break;
        case Step::Drain: {
          std::vector<OutMessage> out;
          result = q.drain(out);
          batch.insert(batch.end(), out.begin(), out.end());
          break;
        }
        case Step::Write:
          ASSERT_FALSE(batch.empty());
          q.written(batch.front());
          batch.pop_front();
          break;
      }
      EXPECT_EQ(result, step.result);
    }
    EXPECT_EQ(q.overflowed(), script.overflows);
  }
}

TEST(SendQueue, WakesAnIdleWriterOnceAndOnClose) {
  SendQueue q;
  auto wakeCount = std::make_shared<int>(0);
  const int& wakes = *wakeCount;
  q.setWaker(wakeCount, [](const std::shared_ptr<void>& n) { ++*static_cast<int*>(n.get()); });
  q.push("a");
  q.push("b");  // writer not idle any more: no second wake
  EXPECT_EQ(wakes, 1);
  std::vector<OutMessage> out;
  EXPECT_TRUE(q.drain(out));
  // The empty drain leaves the writer idle, so the close below has someone to wake.
  EXPECT_FALSE(q.drain(out));  // now idle
  q.close();
  EXPECT_EQ(wakes, 2);
}

TEST(SendQueue, OverflowWakesEvenABusyWriterOnce) {
  SendQueue q(256, 32, 100);
  auto wakeCount = std::make_shared<int>(0);
  const int& wakes = *wakeCount;
  q.setWaker(wakeCount, [](const std::shared_ptr<void>& n) { ++*static_cast<int*>(n.get()); });
  q.push(std::string(60, 'x'));
  std::vector<OutMessage> batch;
  ASSERT_TRUE(q.drain(batch));  // the writer is busy with it and will not drain again soon
  EXPECT_EQ(wakes, 1);
  // The drained 60 bytes are not written yet, so 60 more make 120 against a budget of 100.
  EXPECT_FALSE(q.push(std::string(60, 'y')));
  EXPECT_TRUE(q.overflowed());
  EXPECT_EQ(wakes, 2);
  EXPECT_FALSE(q.push("z"));
  EXPECT_EQ(wakes, 2);
}

std::vector<std::string> contents(const std::vector<OutMessage>& batch) {
  std::vector<std::string> out;
  for (const auto& m : batch) out.push_back((m.binary ? "a:" : "t:") + *m.data);
  return out;
}

std::shared_ptr<const std::string> frameOf(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A player's answers never wait behind the voice queued for them: text
// leaves first whatever the order of the pushes, and the audio a slice at a
// time, so that text pushed meanwhile goes ahead of the rest of it.
TEST(SendQueue, TextLeavesBeforeAudioAndAudioASliceAtATime) {
  SendQueue q;
  q.pushAudio(frameOf("1111"));
  q.push("first");
  q.pushAudio(frameOf("2222"));
  q.pushAudio(frameOf("3333"));
  q.push("second");
  std::vector<OutMessage> batch;
  ASSERT_TRUE(q.drain(batch, 6));
  EXPECT_EQ(contents(batch), (std::vector<std::string>{"t:first", "t:second", "a:1111"}));
  q.push("third");
  batch.clear();
  ASSERT_TRUE(q.drain(batch, 8));
  EXPECT_EQ(contents(batch), (std::vector<std::string>{"t:third", "a:2222", "a:3333"}));
  // A frame larger than the slice still goes, alone.
  q.pushAudio(frameOf("4444"));
  q.pushAudio(frameOf("5555"));
  batch.clear();
  ASSERT_TRUE(q.drain(batch, 2));
  EXPECT_EQ(contents(batch), (std::vector<std::string>{"a:4444"}));
  batch.clear();
  ASSERT_TRUE(q.drain(batch));
  EXPECT_EQ(contents(batch), (std::vector<std::string>{"a:5555"}));
  EXPECT_FALSE(q.drain(batch));
}

// Audio is bounded in bytes as well as in frames; the oldest frames still
// queued make room, those the writer holds cannot, and a frame larger than
// the whole budget never gets in.
TEST(SendQueue, AudioBytesAreBoundedAndTheOldestQueuedFramesGoFirst) {
  using metrics::Event;
  const auto before = metrics::totals();
  SendQueue q(256, 32, 1000, 10);
  EXPECT_TRUE(q.pushAudio(frameOf("aaaa")));
  EXPECT_TRUE(q.pushAudio(frameOf("bbbb")));
  EXPECT_TRUE(q.pushAudio(frameOf("cccccc")));  // 14 bytes: "aaaa" goes
  std::vector<OutMessage> batch;
  ASSERT_TRUE(q.drain(batch));
  EXPECT_EQ(contents(batch), (std::vector<std::string>{"a:bbbb", "a:cccccc"}));
  EXPECT_FALSE(q.pushAudio(frameOf("d")));  // all ten bytes are the writer's
  q.written(batch[0]);
  EXPECT_TRUE(q.pushAudio(frameOf("dddd")));
  EXPECT_FALSE(q.pushAudio(frameOf("eeeeeeeeeee")));  // over the whole budget
  EXPECT_TRUE(q.push("text is not audio's business"));
  const auto after = metrics::totals();
  EXPECT_EQ(after[Event::AudioDropped] - before[Event::AudioDropped], 3u);
  EXPECT_EQ(after[Event::TextDropped] - before[Event::TextDropped], 0u);
}

// What a queue refused or threw away shows in the drop counters, text and
// audio apart, including what an overflow discards.
TEST(SendQueue, DropsAreCountedByKind) {
  using metrics::Event;
  const auto before = metrics::totals();
  SendQueue q(2, 1, 100);
  q.push("a");
  q.push("b");
  EXPECT_FALSE(q.push("c"));  // full: one text dropped
  auto frame = std::make_shared<const std::string>("v");
  q.pushAudio(frame);
  EXPECT_TRUE(q.pushAudio(frame));  // the older frame is dropped for it
  std::vector<OutMessage> batch;
  ASSERT_TRUE(q.drain(batch));
  for (const auto& m : batch) q.written(m);
  q.push("d");
  q.pushAudio(frame);
  EXPECT_FALSE(q.push(std::string(200, 'x')));  // overflow: it, "d" and the queued frame
  const auto after = metrics::totals();
  EXPECT_EQ(after[Event::TextDropped] - before[Event::TextDropped], 3u);
  EXPECT_EQ(after[Event::AudioDropped] - before[Event::AudioDropped], 2u);
}

// A queue's emptied buffer goes on to the next queue the thread pushes
// into: it must carry nothing over, and hold no message once its queue let
// go of it, however it was emptied.
TEST(SendQueue, ABufferGivenBackCarriesNoMessageOn) {
  const auto held = std::make_shared<const std::string>("held");
  {
    std::vector<std::unique_ptr<SendQueue>> queues;
    for (int i = 0; i < 12; ++i) queues.push_back(std::make_unique<SendQueue>());
    // Emptied drained, closed and overflowed.
    SendQueue small(SendQueue::kCapacity, 1, 16);
    for (auto& q : queues) q->push(held);
    std::vector<OutMessage> out;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queues[i]->drain(out));
    for (int i = 4; i < 8; ++i) queues[i]->close();
    small.push(held);
    EXPECT_FALSE(small.push(std::string(32, 'x')));
    EXPECT_EQ(out.size(), 4u);
    out.clear();
    EXPECT_EQ(held.use_count(), 5) << "the four queues not emptied, and this one";
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(queues[i]->push("again " + std::to_string(i)));
      ASSERT_TRUE(queues[i]->drain(out));
    }
    ASSERT_EQ(out.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(*out[i].data, "again " + std::to_string(i));
    // Four messages fill a first buffer; a fifth makes it grow, each time
    // from a buffer that came back.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 6; ++i) queues[0]->push(std::to_string(round * 10 + i));
      out.clear();
      ASSERT_TRUE(queues[0]->drain(out));
      ASSERT_EQ(out.size(), 6u);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(*out[i].data, std::to_string(round * 10 + i));
    }
  }
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace quorlane::util
