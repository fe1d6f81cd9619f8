// The receiving side's judgement of frames, one sender after another:
// duplicates dropped, gaps reported once, older and dead epochs refused,
// forgeries counted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/frame.hpp"
#include "cluster/link_counters.hpp"
#include "cluster/reception.hpp"

namespace quorlane::cluster {
namespace {

constexpr const char* kReceptionSecret = "reception secret";
using Verdict = Reception::Verdict;

struct Step {
  // A frame from `sender`, or (epoch 0) the death watch marking `sender`
  // dead at `sequence` (0: at its latest epoch).
  std::string sender;
  std::uint64_t epoch;
  std::uint64_t sequence;
  Verdict verdict = Verdict::Deliver;
  bool gap = false;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(Reception, JudgesEachFrameByItsSendersEpochAndSequence) {
  const Case cases[] = {
      {"in order", {{"A", 1, 1}, {"A", 1, 2}, {"A", 1, 3}}},
      {"a frame sent again after a lost reply",
       {{"A", 1, 1},
        {"A", 1, 2},
        {"A", 1, 2, Verdict::Duplicate},
        {"A", 1, 1, Verdict::Duplicate},
        {"A", 1, 3}}},
      {"a gap is reported once and the expectation moves on",
       {{"A", 1, 1}, {"A", 1, 4, Verdict::Deliver, true}, {"A", 1, 5}, {"A", 1, 3, Verdict::Duplicate}}},
      {"the first frame of a sender heard of for the first time is 1",
       {{"A", 3, 2, Verdict::Deliver, true}, {"A", 3, 3}}},
      {"senders are numbered apart", {{"A", 1, 1}, {"B", 1, 1}, {"A", 1, 2}, {"B", 1, 2}}},
      {"a new epoch numbers from 1 again and ends the old one",
       {{"A", 1, 1}, {"A", 1, 2}, {"A", 2, 1}, {"A", 1, 3, Verdict::Stale}, {"A", 2, 2}}},
      {"a new epoch that starts late has a gap",
       {{"A", 1, 5, Verdict::Deliver, true}, {"A", 2, 2, Verdict::Deliver, true}}},
      {"a dead epoch is stale until its sender comes back under a later one",
       {{"A", 1, 1}, {"A", 0, 1}, {"A", 1, 2, Verdict::Stale}, {"A", 2, 1}, {"A", 2, 2}}},
      {"dead at the latest epoch heard",
       {{"A", 4, 1}, {"A", 0, 0}, {"A", 4, 2, Verdict::Stale}, {"A", 5, 1}}},
      {"dead before it was ever heard", {{"A", 0, 2}, {"A", 2, 1, Verdict::Stale}, {"A", 3, 1}}},
      {"a death of an older epoch leaves the current one", {{"A", 3, 1}, {"A", 0, 2}, {"A", 3, 2}}},
      {"sequence 0 is never sent", {{"A", 1, 0, Verdict::Duplicate}, {"A", 1, 1}}},
      {"the largest sequence number, then again",
       {{"A", 1, UINT64_MAX, Verdict::Deliver, true}, {"A", 1, UINT64_MAX, Verdict::Duplicate}}},
  };
  Mac mac(kReceptionSecret);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkCounters counters;
    Reception reception("me", kReceptionSecret, counters);
    std::uint64_t gaps = 0, stale = 0, duplicates = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(i);
      if (s.epoch == 0) {
        reception.markDead(s.sender, s.sequence ? std::optional<std::uint64_t>(s.sequence) : std::nullopt);
        continue;
      }
      std::string bundle = "1\n" + std::to_string(i % 10);
      // The outcome points into the bytes received.
      const std::string bytes = encodeFrame(mac, "me", FrameView{s.sender, s.epoch, s.sequence, bundle});
      auto out = reception.receive(bytes);
      EXPECT_EQ(out.verdict, s.verdict);
      EXPECT_EQ(out.gap, s.gap);
      if (s.verdict == Verdict::Deliver) {
        EXPECT_EQ(out.frame.sender, s.sender);
        EXPECT_EQ(out.frame.bundle, bundle);
      }
      gaps += s.gap;
      stale += s.verdict == Verdict::Stale;
      duplicates += s.verdict == Verdict::Duplicate;
    }
    auto counts = counters.snapshot();
    EXPECT_EQ(counts.gaps, gaps);
    EXPECT_EQ(counts.stale, stale);
    EXPECT_EQ(counts.duplicate, duplicates);
    EXPECT_EQ(counts.forged, 0u);
  }
}

TEST(Reception, ForgeriesChangeNothingOfWhatIsExpected) {
  LinkCounters counters;
  Reception reception("me", kReceptionSecret, counters);
  Mac mac(kReceptionSecret);
  Mac forger("guessed secret");
  ASSERT_EQ(reception.receive(encodeFrame(mac, "me", FrameView{"A", 1, 1, "1\na"})).verdict,
            Verdict::Deliver);
  // A forger's frame that would have opened a new epoch, or taken the next
  // number, is refused and moves nothing: the real next frame is neither a
  // duplicate nor after a gap.
  const std::string forged[] = {
      encodeFrame(forger, "me", FrameView{"A", 2, 1, "1\nb"}),
      encodeFrame(forger, "me", FrameView{"A", 1, 2, "1\nb"}),
      encodeFrame(mac, "other", FrameView{"A", 1, 2, "1\nb"}),  // meant for another instance
      "",
      std::string(200, '\0'),
  };
  for (const auto& bytes : forged) EXPECT_EQ(reception.receive(bytes).verdict, Verdict::Forged);
  auto next = reception.receive(encodeFrame(mac, "me", FrameView{"A", 1, 2, "1\nc"}));
  EXPECT_EQ(next.verdict, Verdict::Deliver);
  EXPECT_FALSE(next.gap);
  auto counts = counters.snapshot();
  EXPECT_EQ(counts.forged, std::size(forged));
  EXPECT_EQ(counts.gaps + counts.stale + counts.duplicate, 0u);
}

}  // namespace
}  // namespace quorlane::cluster
