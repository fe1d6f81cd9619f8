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
  for (const auto& p : e.players) {
    players.push_back({{"id", p.id},
                       {"hand", uids(p.hand)},
                       {"skill", uids(p.skillZone)},
                       {"challenge", uids(p.challengeZone)},
                       {"exited", p.isExited},
                       {"infected", p.infectedActive}});
  }
  util::Json s = {{"players", std::move(players)}, {"harmony", uids(e.harmonyZone)},
                  {"phase", wireName(e.phase)},    {"turn_phase", wireName(e.turnPhase)},
                  {"turn", e.currentTurn},         {"turn_id", e.turnID},
                  {"round", e.roundNum},           {"selected", e.selectedCard ? e.selectedCard->uid : ""},
                  {"logs", e.actionLogs}};
  if (e.effect) {
    const EffectState& f = *e.effect;
    s["effect"] = {{"type", f.cardTypeID},    {"caster", f.casterID},         {"step", f.step},
                   {"waiting", f.waitingFor}, {"choice", f.choiceType},       {"data", f.choiceData},
                   {"temp", f.tempData},      {"pending", f.pendingResponses}};
  }
  return s;
}

}  // namespace quorlane::game::testing
