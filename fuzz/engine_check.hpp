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
  for (const auto& p : e.Players) {
    players.push_back({{"id", p.ID},
                       {"hand", game::testing::uids(p.Hand)},
                       {"skill", game::testing::uids(p.SkillZone)},
                       {"challenge", game::testing::uids(p.ChallengeZone)},
                       {"exited", p.IsExited},
                       {"infected", p.InfectedActive},
                       {"botControlled", p.BotControlled}});
  }
  util::Json state = {{"players", std::move(players)},
                      {"harmony", game::testing::uids(e.HarmonyZone)},
                      {"turn", e.CurrentTurn},
                      {"phase", e.Phase},
                      {"turnPhase", e.TurnPhase},
                      {"turnID", e.TurnID},
                      {"round", e.RoundNum},
                      {"selected", e.SelectedCard ? e.SelectedCard->UID : ""},
                      {"selectedBy", e.SelectedBy},
                      {"logs", e.ActionLogs}};
  if (e.Effect) {
    const auto& f = *e.Effect;
    state["effect"] = {{"card", f.CardTypeID}, {"caster", f.CasterID},   {"step", f.Step},
                       {"waiting", f.WaitingFor}, {"choice", f.ChoiceType}, {"data", f.ChoiceData},
                       {"temp", f.TempData},    {"pending", f.PendingResponses}};
  }
  return state;
}

// Someone seated can answer the open effect.
inline bool effectAnswerable(const game::Engine& e) {
  for (const auto& p : e.Players) {
    if (e.EffectNeedsResponseFrom(p.ID)) return true;
  }
  return false;
}

// Every player's view is built and checked too unless `views` is false
// (the views are the costly part).
inline void checkMatch(const game::Engine& e, bool views = true) {
  std::string misplaced = game::testing::cardPlacementFault(e);
  FUZZ_CHECK(misplaced.empty(), misplaced);
  for (const auto& p : e.Players) {
    if (!views) break;
    util::Json view = game::Snapshot(e, p.ID);
    std::string leak = game::testing::viewLeak(e, p.ID, view);
    FUZZ_CHECK(leak.empty(), leak);
  }
  if (e.IsEffectResolving()) {
    FUZZ_CHECK(effectAnswerable(e), "the open effect of " + e.Effect->CardTypeID + " waits for nobody seated");
    FUZZ_CHECK(e.TurnPhase == game::kTurnEffectResolving, "an open effect in turn phase " + e.TurnPhase);
  } else {
    FUZZ_CHECK(e.TurnPhase != game::kTurnEffectResolving, "turn phase effect_resolving without an effect");
  }
  if (e.Phase == game::kPhasePlaying) {
    const game::PlayerState* cur = e.CurrentPlayer();
    FUZZ_CHECK(cur != nullptr && !cur->IsExited, "the turn belongs to nobody in play");
  }
}

}  // namespace quorlane::fuzz
