#include "game/settlement.hpp"

#include <algorithm>
#include <functional>

namespace quorlane::game {

namespace {

using util::Json;
using util::listOrNull;

// The highest tier a card type can have; tiers are tested from 1 up to it.
constexpr std::int64_t kLowestTier = 5;

Json harmonyCardEntry(const Card& c) {
  return Json{{"uid", c.UID}, {"type_id", c.TypeID}, {"name", c.Name}, {"mp", c.MP}};
}

Json settleHarmony(const Engine& engine) {
  Json cards = Json::array();
  std::int64_t total = 0;
  for (const Card* c : engine.HarmonyZone) {
    cards.push_back(harmonyCardEntry(*c));
    total += c->MP;  // the alien's negative value lowers the total here
  }
  return Json{{"cards", listOrNull(std::move(cards))},
              {"total_mp", total},
              {"target", engine.HarmonyTarget},
              {"success", total >= engine.HarmonyTarget}};
}

// Fills `imprisoned` with the ids of the imprisoned seats, in seat order.
Json settleChallenge(const Engine& engine, std::vector<std::string>& imprisoned) {
  Json perPlayer = Json::array();
  std::vector<std::int64_t> totals;
  std::int64_t maxMP = 0;
  for (const PlayerState& p : engine.Players) {
    Json cards = Json::array();
    std::int64_t total = 0;
    for (const Card* c : p.ChallengeZone) {
      // A negative card cannot lighten the suspicion on a player.
      std::int64_t effective = std::max<std::int64_t>(c->MP, 0);
      cards.push_back(Json{{"uid", c->UID},
                           {"type_id", c->TypeID},
                           {"name", c->Name},
                           {"mp", c->MP},
                           {"effective_mp", effective}});
      total += effective;
    }
    perPlayer.push_back(Json{{"player_id", p.ID},
                             {"nickname", p.Nickname},
                             {"cards", listOrNull(std::move(cards))},
                             {"total_mp", total}});
    totals.push_back(total);
    maxMP = std::max(maxMP, total);
  }

  // Equal totals everywhere (nobody challenged included) single nobody out.
  bool allEqual = std::adjacent_find(totals.begin(), totals.end(), std::not_equal_to<>()) == totals.end();
  Json imprisonedIDs = Json::array();
  if (!allEqual && maxMP > 0) {
    for (std::size_t i = 0; i < engine.Players.size(); ++i) {
      if (totals[i] != maxMP) continue;
      imprisoned.push_back(engine.Players[i].ID);
      imprisonedIDs.push_back(engine.Players[i].ID);
    }
  }
  return Json{{"per_player", listOrNull(std::move(perPlayer))},
              {"max_mp", maxMP},
              {"imprisoned", listOrNull(std::move(imprisonedIDs))}};
}

Json checkEntry(const victoryCheck& v) {
  return Json{{"player_id", v.ID},     {"nickname", v.Nickname}, {"card_type", v.CardType},
              {"card_name", v.CardName}, {"priority", v.Priority}, {"met", v.Met}};
}

// Every seat holding a card is tested on its first hand card; a seat that
// has left play holds at most one, which is its role.
std::vector<victoryCheck> buildChecks(const Engine& engine) {
  std::vector<victoryCheck> checks;
  for (const PlayerState& p : engine.Players) {
    if (p.Hand.empty()) continue;
    const Card& role = *p.Hand.front();
    const CardDef* def = GetCardDef(role.TypeID);
    if (def == nullptr) continue;
    checks.push_back(victoryCheck{p.ID, p.Nickname, role.TypeID, role.Name, def->Priority, false});
  }
  return checks;
}

Json settleVictory(const Engine& engine, bool harmonyOK, const std::vector<std::string>& imprisoned) {
  auto isImprisoned = [&](const std::string& id) {
    return std::find(imprisoned.begin(), imprisoned.end(), id) != imprisoned.end();
  };

  std::vector<victoryCheck> checks = buildChecks(engine);
  std::int64_t winningTier = 0;
  for (std::int64_t tier = 1; tier <= kLowestTier && winningTier == 0; ++tier) {
    std::vector<victoryCheck*> group;
    for (victoryCheck& c : checks) {
      if (c.Priority == tier) group.push_back(&c);
    }
    if (group.empty()) continue;

    // The culprits are decided first: the accomplice's fate hangs on them.
    bool culpritWon = false;
    for (victoryCheck* c : group) {
      if (c->CardType != kCulprit) continue;
      c->Met = !isImprisoned(c->ID);
      culpritWon = culpritWon || c->Met;
    }
    for (victoryCheck* c : group) {
      if (c->CardType == kCulprit) continue;
      if (c->CardType == kAlien) {
        c->Met = isImprisoned(c->ID);
      } else if (c->CardType == kAccomplice) {
        c->Met = culpritWon;
      } else if (c->CardType == kGoHomeClub) {
        c->Met = true;
      } else if (c->CardType == kInfectedPerson) {
        c->Met = !harmonyOK;
      } else {
        c->Met = harmonyOK;
      }
    }
    if (std::any_of(group.begin(), group.end(), [](const victoryCheck* c) { return c->Met; })) {
      winningTier = tier;
    }
  }

  Json checkList = Json::array();
  // Unlike every other list of the result, no winners is an empty list.
  Json winners = Json::array();
  for (const victoryCheck& c : checks) {
    checkList.push_back(checkEntry(c));
    if (winningTier != 0 && c.Priority == winningTier && c.Met) winners.push_back(checkEntry(c));
  }
  Json victory{{"checks", listOrNull(std::move(checkList))},
               {"winners", std::move(winners)},
               {"end_type", winningTier != 0 ? "normal" : "all_dead"}};
  if (winningTier != 0) victory["winning_priority"] = winningTier;
  return victory;
}

}  // namespace

Json RunSettlement(const Engine& engine) {
  Json harmony = settleHarmony(engine);
  bool harmonyOK = harmony["success"].get<bool>();
  std::vector<std::string> imprisoned;
  Json challenge = settleChallenge(engine, imprisoned);
  Json victory = settleVictory(engine, harmonyOK, imprisoned);
  return Json{{"harmony", std::move(harmony)},
              {"challenge", std::move(challenge)},
              {"victory", std::move(victory)}};
}

}  // namespace quorlane::game
