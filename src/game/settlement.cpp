#include "game/settlement.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "game/sorted_object.hpp"

namespace quorlane::game {

namespace {

using util::Json;
using util::listOrNull;

// The highest tier a card type can have; tiers are tested from 1 up to it.
constexpr std::int64_t kLowestTier = 5;

Json harmonyCardEntry(const Card& c) {
  return SortedObject().add("mp", c.MP).add("name", c.Name).add("type_id", c.TypeID).add("uid", c.UID).take();
}

Json settleHarmony(const Engine& engine) {
  Json cards = Json::array();
  std::int64_t total = 0;
  for (const Card* c : engine.HarmonyZone) {
    cards.push_back(harmonyCardEntry(*c));
    total += c->MP;  // the alien's negative value lowers the total here
  }
  return SortedObject()
      .add("cards", listOrNull(std::move(cards)))
      .add("success", total >= engine.HarmonyTarget)
      .add("target", engine.HarmonyTarget)
      .add("total_mp", total)
      .take();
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
      cards.push_back(SortedObject()
                          .add("effective_mp", effective)
                          .add("mp", c->MP)
                          .add("name", c->Name)
                          .add("type_id", c->TypeID)
                          .add("uid", c->UID)
                          .take());
      total += effective;
    }
    perPlayer.push_back(SortedObject()
                            .add("cards", listOrNull(std::move(cards)))
                            .add("nickname", p.Nickname)
                            .add("player_id", p.ID)
                            .add("total_mp", total)
                            .take());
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
  return SortedObject()
      .add("imprisoned", listOrNull(std::move(imprisonedIDs)))
      .add("max_mp", maxMP)
      .add("per_player", listOrNull(std::move(perPlayer)))
      .take();
}

Json checkEntry(const victoryCheck& v) {
  return SortedObject()
      .add("card_name", v.CardName)
      .add("card_type", v.CardType)
      .add("met", v.Met)
      .add("nickname", v.Nickname)
      .add("player_id", v.ID)
      .add("priority", v.Priority)
      .take();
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
  SortedObject victory;
  victory.add("checks", listOrNull(std::move(checkList))).add("end_type", winningTier != 0 ? "normal" : "all_dead");
  victory.add("winners", std::move(winners));
  if (winningTier != 0) victory.add("winning_priority", winningTier);
  return victory.take();
}

}  // namespace

Json RunSettlement(const Engine& engine) {
  Json harmony = settleHarmony(engine);
  bool harmonyOK = harmony.at("success").get<bool>();
  std::vector<std::string> imprisoned;
  Json challenge = settleChallenge(engine, imprisoned);
  Json victory = settleVictory(engine, harmonyOK, imprisoned);
  return SortedObject()
      .add("challenge", std::move(challenge))
      .add("harmony", std::move(harmony))
      .add("victory", std::move(victory))
      .take();
}

}  // namespace quorlane::game
