// The words a refused player reads, one row per reason the engine gives.
// Clients show these texts as they come, so each must stay exactly as it is.

#include <gtest/gtest.h>

#include <string>

#include "handler/refusal_text.hpp"

namespace quorlane::handler {
namespace {

using game::EngineRefusal;
using game::Refusal;

TEST(RefusalTextTest, EachRefusalReadsAsPlayersKnowIt) {
  struct Case {
    EngineRefusal refusal;
    std::string text;
  };
  const Case cases[] = {
      {Refusal::CannotSelectCardNow, "cannot select card now"},
      {Refusal::NotPlaying, "not playing"},
      {Refusal::NotYourTurn, "not your turn"},
      {Refusal::CardNotInHand, "card not in hand"},
      {{Refusal::CardUnusable, "犯人"}, "「犯人」无法被使用"},
      {{Refusal::CardUnusable, "外星人"}, "「外星人」无法被使用"},
      {Refusal::NoCardSelected, "no card selected"},
      {Refusal::UnknownAction, "unknown action"},
      {Refusal::InvalidChallengeTarget, "invalid challenge target"},
      {Refusal::TargetNotFound, "target not found"},
      {Refusal::NoActiveEffect, "no active effect"},
      {Refusal::NotAwaited, "not waiting for your response"},
      {Refusal::InvalidTarget, "invalid target"},
      {Refusal::CardNotFound, "card not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusalText(c.refusal), c.text) << static_cast<int>(c.refusal.code);
  }
}

}  // namespace
}  // namespace quorlane::handler
