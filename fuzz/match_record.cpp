// A saved match's record as it may come back from disk or from another
// instance: any bytes at all. Reading never throws, crashes or reads out of
// bounds; a record that is taken reads back the same when written again;
// and the match it gives can be shown, settled and played on by the bot
// logic without a crash, whatever odd position the record describes (a
// refused move is fine, a broken process is not).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "game/bot.hpp"
#include "game/engine_record.hpp"
#include "game/settlement.hpp"
#include "game/snapshot.hpp"
#include "handler/match_record.hpp"

namespace {

using namespace quorlane;

constexpr int kMaxBotSteps = 64;

void playOn(game::Engine& e) {
  for (int step = 0; step < kMaxBotSteps && e.phase == game::Phase::Playing; ++step) {
    if (e.isEffectResolving()) {
      bool answered = false;
      for (const auto& p : e.players) {
        if (!e.effectNeedsResponseFrom(p.id)) continue;
        const std::string id = p.id;
        e.handleEffectResponse(id, game::botAutoEffectResponse(e, id));
        answered = true;
        break;
      }
      if (!answered) return;
      continue;
    }
    const game::PlayerState* cur = e.currentPlayer();
    if (cur == nullptr) return;
    const std::string id = cur->id;
    game::BotAction move = game::botAutoPlay(e, id);
    if (move.action.empty() || e.confirmAction(id, move.action, move.target)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = handler::decodeMatchRecord(text);
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message.empty(), "a refusal without a reason");
    return 0;
  }
  const std::string again = handler::encodeMatchRecord(decoded->record, *decoded->engine);
  auto reread = handler::decodeMatchRecord(again);
  FUZZ_CHECK(reread.ok(), "a record written from a taken one is refused: " + reread.error().message);
  FUZZ_CHECK(reread->record == decoded->record, "the hub's part reads back otherwise");
  FUZZ_CHECK(game::engineRecord(*reread->engine) == game::engineRecord(*decoded->engine),
             "the engine reads back otherwise");

  game::Engine& e = *decoded->engine;
  for (const auto& p : e.players) (void)game::snapshotMessage(e, p.id);
  (void)game::settlementMessage(game::runSettlement(e));
  playOn(e);
  return 0;
}
