// The view written straight to the wire must be, byte for byte, the view
// built as Json and encoded as a message. Whole bot matches are played one
// move or one answer at a time, and at every position every seat's view and
// a stranger's are compared. Seat ids and nicknames carry what needs escaping
// (quotes, HTML-unsafe characters, control characters, non-ASCII text, bytes
// that are not UTF-8); nicknames reach the wire in the seat rows, in the
// challenge zones and inside the open choices.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/bot_moves.hpp"
#include "game/snapshot.hpp"
#include "util/json.hpp"

namespace quorlane::game {
namespace {

using util::Json;

constexpr std::uint64_t kSnapshotSeedsPerCount = 30;

const std::string kStranger = "stranger<&>";

std::string encodedMessage(const Engine& e, const std::string& viewerID) {
  Json message = Json::object();
  message["payload"] = snapshot(e, viewerID);
  message["type"] = "state_snapshot";
  return util::encode(message);
}

class SnapshotMessageProperty : public ::testing::TestWithParam<int> {};

TEST_P(SnapshotMessageProperty, EqualsTheEncodedViewAtEveryPosition) {
  const int seats = GetParam();
  std::int64_t positions = 0, choicesWritten = 0;

  for (std::uint64_t seed = 1; seed <= kSnapshotSeedsPerCount; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto e = testing::awkwardBotMatch(seats, seed);
    // False at the first view that differs.
    auto viewsAgree = [&]() {
      ++positions;
      std::vector<std::string> viewers;
      for (const PlayerState& p : e->players) viewers.push_back(p.id);
      viewers.push_back(kStranger);
      for (const std::string& id : viewers) {
        std::string written = snapshotMessage(*e, id);
        std::string expected = encodedMessage(*e, id);
        EXPECT_EQ(written, expected) << "viewer " << id;
        if (written != expected) return false;
        if (e->isEffectResolving() && e->effectNeedsResponseFrom(id)) ++choicesWritten;
      }
      return true;
    };

    ASSERT_TRUE(viewsAgree()) << "before the deal";
    e->deal();
    ASSERT_TRUE(viewsAgree()) << "after the deal";
    int steps = 0;
    while (e->phase != Phase::AllExited) {
      ASSERT_LT(++steps, testing::kMaxMovesAndAnswers) << "the match does not end";
      ASSERT_EQ(testing::botStep(*e), "") << "step " << steps;
      ASSERT_TRUE(viewsAgree()) << "step " << steps;
    }
  }
  RecordProperty("positions", std::to_string(positions));
  // The open choices are the one part written from a Json value: the run
  // means little unless it wrote many.
  EXPECT_GT(choicesWritten, static_cast<std::int64_t>(kSnapshotSeedsPerCount)) << "open choices written";
}

INSTANTIATE_TEST_SUITE_P(PlayerCounts, SnapshotMessageProperty, ::testing::Values(3, 4, 5, 6, 7),
                         [](const auto& info) { return std::to_string(info.param) + "_players"; });

}  // namespace
}  // namespace quorlane::game
