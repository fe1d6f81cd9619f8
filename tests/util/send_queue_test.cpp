#include <gtest/gtest.h>

#include "util/send_queue.hpp"

namespace quorlane::util {
namespace {

TEST(SendQueue, KeepsFirst256AndDropsLaterWhileWriterStalls) {
  SendQueue q;
  for (int i = 0; i < 300; ++i) {
    bool accepted = q.push(std::to_string(i));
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
  EXPECT_FALSE(q.drain(out));
  EXPECT_TRUE(out.empty());
}

TEST(SendQueue, AudioHasItsOwnBudgetAndNeverCrowdsOutText) {
  SendQueue q(4, 2);
  auto frame = std::make_shared<const std::string>("v");
  EXPECT_TRUE(q.pushAudio(frame));
  EXPECT_TRUE(q.pushAudio(frame));
  EXPECT_FALSE(q.pushAudio(frame));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.push("t"));
  EXPECT_FALSE(q.push("t"));
}

TEST(SendQueue, WakesAnIdleWriterOnceAndOnClose) {
  SendQueue q;
  int wakes = 0;
  q.setWaker([&] { ++wakes; });
  q.push("a");
  q.push("b");  // writer not idle any more: no second wake
  EXPECT_EQ(wakes, 1);
  std::vector<OutMessage> out;
  EXPECT_TRUE(q.drain(out));
  EXPECT_FALSE(q.drain(out));  // now idle
  q.close();
  EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace quorlane::util
