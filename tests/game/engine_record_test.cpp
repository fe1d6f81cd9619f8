// A match saved and restored at every step, through the record's text, plays
// on exactly as the same match never saved: the same view for every seat
// and a spectator after every step, the same log lines, the same settlement.
// Bots choose with the match's generator, so any part of the state the
// record lost (the generator's included) shows up as a different match.
//
// Then records that cannot be taken: each is refused with a message saying
// why, never a crash.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/bot.hpp"
#include "game/engine_record.hpp"
#include "game/settlement.hpp"
#include "game/snapshot.hpp"
#include "support/engine_builder.hpp"

namespace quorlane::game {
namespace {

using util::Json;

constexpr std::uint64_t kSeedsPerCount = 40;
constexpr int kMaxSavedSteps = 1000;

std::unique_ptr<Engine> undealtMatch(int seats, std::uint64_t seed) {
  std::vector<std::string> ids, nicks;
  for (int i = 0; i < seats; ++i) {
    ids.push_back("p" + std::to_string(i));
    nicks.push_back("玩家\"" + std::to_string(i) + "\"");
  }
  // One human seat among bots: its turns announce themselves in the log.
  std::vector<bool> bots(seats, true);
  bots[0] = false;
  return newEngine(ids, nicks, bots, seats, seed);
}

// Through the text a record is stored as.
std::unique_ptr<Engine> saveAndRestore(const Engine& e) {
  auto restored = restoreEngine(util::decode(util::encode(engineRecord(e))));
  if (!restored) ADD_FAILURE() << restored.error().message;
  return restored ? std::move(*restored) : nullptr;
}

// Every seat's view and a spectator's, as one text.
std::string views(const Engine& e) {
  std::string all;
  for (const PlayerState& p : e.players) all += snapshotMessage(e, p.id) + "\n";
  return all + snapshotMessage(e, "spectator");
}

// One step of the match, split at its own joints (the selection, and for a
// challenge its action and target prompts), so that the match is also saved
// between them. `between` runs at each joint and may
// replace the match.
std::string splitStep(std::unique_ptr<Engine>& e, const std::function<void()>& between) {
  if (e->isEffectResolving()) {
    for (const PlayerState& p : e->players) {
      if (!e->effectNeedsResponseFrom(p.id)) continue;
      const std::string id = p.id;
      Json answer = botAutoEffectResponse(*e, id);
      if (auto err = e->handleEffectResponse(id, answer)) return testing::describe(*err);
      return "";
    }
    return "an open effect asks nobody";
  }
  const std::string id = e->currentPlayer()->id;
  BotAction move = botAutoPlay(*e, id);
  if (move.action.empty()) return "no move";
  // The bots' own path: a card selected, the turn still in card selection.
  between();
  if (move.action == kActionChallenge) {
    // A human's path: the card selected again, the action chosen, then
    // the target.
    const std::string uid = e->selectedCard->uid;
    if (auto err = e->selectCard(id, uid)) return testing::describe(*err);
    between();
    if (auto err = e->confirmAction(id, move.action, "")) return testing::describe(*err);
    between();
  }
  if (auto err = e->confirmAction(id, move.action, move.target)) return testing::describe(*err);
  return "";
}

class SavedMatch : public ::testing::TestWithParam<int> {};

TEST_P(SavedMatch, PlaysOnAsIfNeverSaved) {
  const int seats = GetParam();
  for (std::uint64_t seed = 1; seed <= kSeedsPerCount; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto plain = undealtMatch(seats, seed);
    // Saved before the deal too: the deck comes from the record's seed.
    auto saved = saveAndRestore(*undealtMatch(seats, seed));
    ASSERT_TRUE(saved);
    plain->deal();
    saved->deal();
    std::vector<std::string> plainLog, savedLog;
    auto resave = [&] {
      saved = saveAndRestore(*saved);
      ASSERT_TRUE(saved);
    };
    int steps = 0;
    while (plain->phase != Phase::AllExited) {
      ASSERT_LT(++steps, kMaxSavedSteps);
      resave();
      ASSERT_EQ(views(*saved), views(*plain)) << "step " << steps;
      ASSERT_EQ(splitStep(plain, [] {}), "");
      ASSERT_EQ(splitStep(saved, resave), "");
      for (auto& line : plain->flushLogs()) plainLog.push_back(std::move(line));
      // Half the time the pending lines travel in the record.
      if (steps % 2 == 0) {
        for (auto& line : saved->flushLogs()) savedLog.push_back(std::move(line));
      }
    }
    resave();
    for (auto& line : saved->flushLogs()) savedLog.push_back(std::move(line));
    ASSERT_EQ(saved->phase, Phase::AllExited);
    EXPECT_EQ(views(*saved), views(*plain));
    EXPECT_EQ(savedLog, plainLog);
    EXPECT_EQ(settlementMessage(runSettlement(*saved)), settlementMessage(runSettlement(*plain)));
  }
}

INSTANTIATE_TEST_SUITE_P(PlayerCounts, SavedMatch, ::testing::Values(3, 4, 5, 6, 7),
                         [](const auto& info) { return std::to_string(info.param) + "_players"; });

// A match in the middle of an effect, with cards in several zones.
Json midMatchRecord() {
  auto e = undealtMatch(4, 7);
  e->deal();
  while (!e->isEffectResolving() && e->phase != Phase::AllExited) {
    if (!splitStep(e, [] {}).empty()) break;
  }
  EXPECT_TRUE(e->isEffectResolving());
  return engineRecord(*e);
}

TEST(EngineRecord, RefusesWhatItCannotTake) {
  const Json good = midMatchRecord();
  ASSERT_TRUE(restoreEngine(good));
  const std::string firstHandCard = good["players"][0]["hand"][0];
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"another version", [](Json& r) { r["version"] = kEngineRecordVersion + 1; }, "version"},
      {"no version", [](Json& r) { r.erase("version"); }, "missing \"version\""},
      {"not an object",
       [](Json& r) {
         r = Json::array({1, 2});
       },
       "not an object"},
      {"missing seats", [](Json& r) { r.erase("players"); }, "missing \"players\""},
      {"mistyped turn", [](Json& r) { r["turn_id"] = "3"; }, "\"turn_id\" is not an integer"},
      {"turn id past 64 bits", [](Json& r) { r["turn_id"] = ~std::uint64_t{0}; }, "out of range"},
      {"turn past the seats", [](Json& r) { r["current_turn"] = 4; }, "\"current_turn\" is out of range"},
      {"negative turn", [](Json& r) { r["current_turn"] = -1; }, "\"current_turn\" is out of range"},
      {"unknown phase", [](Json& r) { r["phase"] = "paused"; }, "phase"},
      {"card in two places", [&](Json& r) { r["players"][1]["hand"].push_back(firstHandCard); },
       "is in two places"},
      {"card in no place", [](Json& r) { r["players"][0]["hand"].erase(0); }, "is in no hand or zone"},
      {"duplicate card UID", [](Json& r) { r["cards"].push_back(r["cards"][0]); }, "not unique"},
      {"unknown card in a zone", [](Json& r) { r["harmony_zone"].push_back("c_999"); }, "unknown card c_999"},
      {"unknown card type", [](Json& r) { r["cards"][0][1] = "dragon"; }, "card type dragon"},
      {"malformed card", [](Json& r) { r["cards"][0] = Json::array({"c_001"}); }, "a card is not"},
      {"duplicate seat id", [](Json& r) { r["players"][1]["id"] = r["players"][0]["id"]; }, "not unique"},
      {"unknown selection", [](Json& r) { r["selected"] = "c_999"; }, "selected card"},
      {"unknown player count", [](Json& r) { r["setting_players"] = 2; }, "no settings"},
      {"unknown effect card", [](Json& r) { r["effect"]["card_type"] = "dragon"; }, "effect's card type"},
      {"effect data not an object", [](Json& r) { r["effect"]["temp_data"] = 5; }, "\"temp_data\""},
      {"generator cut short", [](Json& r) { r["rng"] = "AAAA"; }, "wrong size"},
      {"generator not base64", [](Json& r) { r["rng"] = "!!!!"; }, "not base64"},
      {"generator position past its state",
       [](Json& r) {
         std::string s = r["rng"];
         // The position is the last word: its 8 bytes are the last 12
         // characters, here all ones.
         r["rng"] = s.substr(0, s.size() - 12) + "//////////8=";
       },
       "position"},
      {"log line not text", [](Json& r) { r["logs"] = Json::array({1}); }, "\"logs\" holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json spoiled = good;
    c.spoil(spoiled);
    auto restored = restoreEngine(spoiled);
    ASSERT_FALSE(restored);
    EXPECT_THAT(restored.error().message, ::testing::ContainsRegex(c.says));
  }
  // A record cut anywhere is not JSON at all, and is refused as such.
  const std::string text = util::encode(good);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size() - 1}) {
    EXPECT_FALSE(restoreEngine(util::decode(text.substr(0, cut)))) << cut;
  }
}

}  // namespace
}  // namespace quorlane::game
