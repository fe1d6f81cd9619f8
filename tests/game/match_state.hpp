#pragma once
// Everything about a match that a command could change (the random
// generator aside), as one comparable value: a refused command must leave
// it exactly as it was.

#include "game/engine.hpp"
#include "support/engine_builder.hpp"
#include "util/json.hpp"

namespace quorlane::game::testing {

inline util::Json matchState(const Engine& e) {
  util::Json players = util::Json::array();
  for (const auto& p : e.Players) {
    players.push_back({{"id", p.ID},
                       {"hand", uids(p.Hand)},
                       {"skill", uids(p.SkillZone)},
                       {"challenge", uids(p.ChallengeZone)},
                       {"exited", p.IsExited},
                       {"infected", p.InfectedActive}});
  }
  util::Json s = {{"players", std::move(players)},
                  {"harmony", uids(e.HarmonyZone)},
                  {"phase", e.Phase},
                  {"turn_phase", e.TurnPhase},
                  {"turn", e.CurrentTurn},
                  {"turn_id", e.TurnID},
                  {"round", e.RoundNum},
                  {"selected", e.SelectedCard ? e.SelectedCard->UID : ""},
                  {"logs", e.ActionLogs}};
  if (e.Effect) {
    const EffectState& f = *e.Effect;
    s["effect"] = {{"type", f.CardTypeID}, {"caster", f.CasterID}, {"step", f.Step},
                   {"waiting", f.WaitingFor}, {"choice", f.ChoiceType}, {"data", f.ChoiceData},
                   {"temp", f.TempData},      {"pending", f.PendingResponses}};
  }
  return s;
}

}  // namespace quorlane::game::testing
