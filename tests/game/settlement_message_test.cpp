// The settlement written straight to the wire must be, byte for byte, the
// same result built as Json and encoded as a message: the encoder sorts the
// keys and escapes the text, so any key out of order, list written as [] where
// the rule is null (or the reverse) or text written unescaped shows up here.
// Whole bot matches are played out, then settled as they end and with their
// end position stripped down to reach the rarer shapes (nobody holding a
// card, empty zones). Seat ids and nicknames carry what needs escaping.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/bot_moves.hpp"
#include "game/settlement.hpp"
#include "util/json.hpp"

namespace quorlane::game {
namespace {

using util::Json;
using util::listOrNull;

constexpr std::uint64_t kSettlementSeedsPerCount = 40;

Json faceJson(const Card& c) {
  return {{"mp", c.mp}, {"name", c.name}, {"type_id", c.typeID}, {"uid", c.uid}};
}

Json checkJson(const VictoryCheck& c) {
  return {{"card_name", c.cardName}, {"card_type", c.cardType}, {"met", c.met},
          {"nickname", c.nickname},  {"player_id", c.id},       {"priority", c.priority}};
}

// The message as the Json encoder writes it.
std::string encodedMessage(const Settlement& s) {
  Json harmonyCards = Json::array();
  for (const Card* c : s.harmony.cards) harmonyCards.push_back(faceJson(*c));

  Json perPlayer = Json::array(), imprisoned = Json::array();
  for (const ChallengeRow& r : s.challenge.perPlayer) {
    Json cards = Json::array();
    for (const Card* c : r.cards) {
      Json card = faceJson(*c);
      card["effective_mp"] = effectiveChallengeMP(*c);
      cards.push_back(card);
    }
    perPlayer.push_back({{"cards", listOrNull(cards)},
                         {"nickname", r.nickname},
                         {"player_id", r.playerID},
                         {"total_mp", r.totalMP}});
    if (r.imprisoned) imprisoned.push_back(r.playerID);
  }

  Json checks = Json::array(), winners = Json::array();
  for (const VictoryCheck& c : s.victory.checks) {
    checks.push_back(checkJson(c));
    if (s.victory.isWinner(c)) winners.push_back(checkJson(c));
  }
  Json victory = {{"checks", listOrNull(checks)}, {"end_type", s.victory.endType()}, {"winners", winners}};
  if (s.victory.decided()) victory["winning_priority"] = s.victory.winningPriority;

  Json payload = {
      {"harmony",
       {{"cards", listOrNull(harmonyCards)},
        {"success", s.harmony.success},
        {"target", s.harmony.target},
        {"total_mp", s.harmony.totalMP}}},
      {"challenge",
       {{"imprisoned", listOrNull(imprisoned)},
        {"max_mp", s.challenge.maxMP},
        {"per_player", listOrNull(perPlayer)}}},
      {"victory", victory},
  };
  return util::encode({{"payload", payload}, {"type", "settlement_result"}});
}

class SettlementMessageProperty : public ::testing::TestWithParam<int> {};

TEST_P(SettlementMessageProperty, EqualsTheEncodedResult) {
  const int seats = GetParam();
  std::int64_t decided = 0, withPrisoners = 0;

  for (std::uint64_t seed = 1; seed <= kSettlementSeedsPerCount; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto e = testing::awkwardBotMatch(seats, seed);
    e->deal();
    int steps = 0;
    while (e->phase != Phase::AllExited) {
      ASSERT_LT(++steps, testing::kMaxMovesAndAnswers) << "the match does not end";
      ASSERT_EQ(testing::botStep(*e), "") << "step " << steps;
    }

    auto agrees = [&](const char* position) {
      Settlement s = runSettlement(*e);
      ASSERT_EQ(settlementMessage(s), encodedMessage(s)) << position;
      decided += s.victory.decided() ? 1 : 0;
      for (const ChallengeRow& r : s.challenge.perPlayer) withPrisoners += r.imprisoned ? 1 : 0;
    };
    agrees("as the match ended");
    // Nobody holding a card: no checks, nobody wins.
    for (PlayerState& p : e->players) p.hand.clear();
    agrees("without hands");
    // Empty zones: nothing scored, nobody imprisoned.
    for (PlayerState& p : e->players) p.challengeZone.clear();
    e->harmonyZone.clear();
    agrees("without cards anywhere");
  }
  // The stripped positions always end with nobody winning; the run means
  // little unless the real ends also wrote winners and prisoners.
  EXPECT_GT(decided, 0);
  EXPECT_GT(withPrisoners, 0);
}

INSTANTIATE_TEST_SUITE_P(PlayerCounts, SettlementMessageProperty, ::testing::Values(3, 4, 5, 6, 7),
                         [](const auto& info) { return std::to_string(info.param) + "_players"; });

}  // namespace
}  // namespace quorlane::game
