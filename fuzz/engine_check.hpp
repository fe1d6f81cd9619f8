#pragma once
// What must hold of a match after every step, whatever was sent to it:
// every card in exactly one place, no view showing what its viewer may not
// see, an open effect that someone seated can still answer, and a turn
// phase that agrees with the effect. Shared by the fuzz targets that drive
// matches.

#include <string>

#include "fuzz_check.hpp"
#include "game/engine.hpp"
#include "game/snapshot.hpp"
#include "game/view_leak_check.hpp"
#include "support/engine_builder.hpp"
#include "util/json.hpp"

namespace quorlane::fuzz {

// Everything a refused command must leave as it was (the generator aside).
inline util::Json matchState(const game::Engine& e) {
  util::Json players = util::Json::array();
  for (const auto& p : e.players) {
    players.push_back({{"id", p.id},
                       {"hand", game::testing::uids(p.hand)},
                       {"skill", game::testing::uids(p.skillZone)},
                       {"challenge", game::testing::uids(p.challengeZone)},
                       {"exited", p.isExited},
                       {"infected", p.infectedActive},
                       {"botControlled", p.botControlled}});
  }
  util::Json state = {{"players", std::move(players)},
                      {"harmony", game::testing::uids(e.harmonyZone)},
                      {"turn", e.currentTurn},
                      {"phase", game::wireName(e.phase)},
                      {"turnPhase", game::wireName(e.turnPhase)},
                      {"turnID", e.turnID},
                      {"round", e.roundNum},
                      {"selected", e.selectedCard ? e.selectedCard->uid : ""},
                      {"selectedBy", e.selectedBy},
                      {"logs", e.actionLogs}};
  if (e.effect) {
    const auto& f = *e.effect;
    state["effect"] = {{"card", f.cardTypeID},    {"caster", f.casterID},         {"step", f.step},
                       {"waiting", f.waitingFor}, {"choice", f.choiceType},       {"data", f.choiceData},
                       {"temp", f.tempData},      {"pending", f.pendingResponses}};
  }
  return state;
}

// Someone seated can answer the open effect.
inline bool effectAnswerable(const game::Engine& e) {
  for (const auto& p : e.players) {
    if (e.effectNeedsResponseFrom(p.id)) return true;
  }
  return false;
}

// Every player's view is built and checked too unless `views` is false
// (the views are the costly part).
inline void checkMatch(const game::Engine& e, bool views = true) {
  std::string misplaced = game::testing::cardPlacementFault(e);
  FUZZ_CHECK(misplaced.empty(), misplaced);
  for (const auto& p : e.players) {
    if (!views) break;
    util::Json view = game::snapshot(e, p.id);
    std::string leak = game::testing::viewLeak(e, p.id, view);
    FUZZ_CHECK(leak.empty(), leak);
  }
  if (e.isEffectResolving()) {
    FUZZ_CHECK(effectAnswerable(e),
               "the open effect of " + e.effect->cardTypeID + " waits for nobody seated");
    FUZZ_CHECK(e.turnPhase == game::TurnPhase::EffectResolving,
               "an open effect in turn phase " + std::string(game::wireName(e.turnPhase)));
  } else {
    FUZZ_CHECK(e.turnPhase != game::TurnPhase::EffectResolving,
               "turn phase effect_resolving without an effect");
  }
  if (e.phase == game::Phase::Playing) {
    const game::PlayerState* cur = e.currentPlayer();
    FUZZ_CHECK(cur != nullptr && !cur->isExited, "the turn belongs to nobody in play");
  }
}

}  // namespace quorlane::fuzz
