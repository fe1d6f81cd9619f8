// The hub's record of a match: every field comes back as it was written,
// with an engine equal to the one saved, and a record that cannot be taken
// whole is refused with the reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/engine_record.hpp"
#include "handler/match_record.hpp"
#include "util/json.hpp"

namespace quorlane::handler {
namespace {

using util::Json;

std::unique_ptr<game::Engine> dealtMatch() {
  auto e = game::newEngine({"p0", "p1", "bot_R_0"}, {"Ann", "李雷", "Bot-A"}, {false, false, true}, 3, 11);
  e->deal();
  return e;
}

MatchRecord fullRecord() {
  MatchRecord r;
  r.roomID = "R2D2C3";
  r.maxPlayers = 6;
  r.chaosMode = true;
  r.harmonyTarget = 9;
  r.seats = {{"p0", "ann", "Ann", true, true, false, false, true},
             {"p1", "", "李雷", true, false, false, true, false},
             {"bot_R_0", "", "Bot-A", true, false, true, false, false}};
  r.recentChat = {{"p0", "Ann", "hi \"all\" <b>"}, {"p1", "李雷", "你好"}};
  r.turnTimerFor = 4;
  r.turnRemainingMs = 12'345;
  r.promptTimerArmed = {4, "young_lady", 1, "select_player", "p1"};
  r.promptRemainingMs = 0;
  r.timedOutTurn = 3;
  r.timedOutPlayer = "p0";
  r.timedOutPrompt = {3, "newspaper_club", 0, "all_select_card", ""};
  r.timedOutPromptPlayers = {"p0", "p1"};
  r.logHistory = {"轮到 Ann 的回合 (第1轮)", "line two"};
  return r;
}

TEST(MatchRecord, ComesBackAsWritten) {
  auto engine = dealtMatch();
  for (const MatchRecord& r : {fullRecord(), MatchRecord{.roomID = "TEST3"}}) {
    auto decoded = decodeMatchRecord(encodeMatchRecord(r, *engine));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->record, r);
    EXPECT_EQ(game::engineRecord(*decoded->engine), game::engineRecord(*engine));
  }
}

TEST(MatchRecord, RefusesWhatItCannotTake) {
  auto engine = dealtMatch();
  const std::string good = encodeMatchRecord(fullRecord(), *engine);
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"another version", [](Json& r) { r["version"] = kMatchRecordVersion + 1; }, "version 2"},
      {"no room id", [](Json& r) { r["room_id"] = ""; }, "room id is empty"},
      {"seat of another match", [](Json& r) { r["seats"][0]["id"] = "stranger"; }, "not a seat of the match"},
      {"seat twice", [](Json& r) { r["seats"][1]["id"] = "p0"; }, "twice"},
      {"mistyped seat", [](Json& r) { r["seats"][0]["bot"] = 1; }, "\"bot\" is not a boolean"},
      {"negative time left", [](Json& r) { r["timers"]["turn_remaining_ms"] = -5; }, "negative"},
      {"no timers", [](Json& r) { r.erase("timers"); }, "missing \"timers\""},
      {"engine refused", [](Json& r) { r["engine"]["current_turn"] = 7; }, "engine record refused"},
      {"engine of another version", [](Json& r) { r["engine"]["version"] = 0; }, "engine record version 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json spoiled = util::decode(good);
    c.spoil(spoiled);
    auto decoded = decodeMatchRecord(spoiled.dump());
    ASSERT_FALSE(decoded);
    EXPECT_THAT(decoded.error().message, ::testing::HasSubstr(c.says));
  }
  for (std::size_t cut : {std::size_t{0}, good.size() / 3, good.size() - 1}) {
    auto decoded = decodeMatchRecord(std::string_view(good).substr(0, cut));
    ASSERT_FALSE(decoded) << cut;
    EXPECT_THAT(decoded.error().message, ::testing::HasSubstr("not JSON"));
  }
  auto tooLong = decodeMatchRecord(std::string(kMaxMatchRecordBytes + 1, ' '));
  ASSERT_FALSE(tooLong);
  EXPECT_THAT(tooLong.error().message, ::testing::HasSubstr("too long"));
}

}  // namespace
}  // namespace quorlane::handler
