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
  return SortedObject().add("mp", c.mp).add("name", c.name).add("type_id", c.typeID).add("uid", c.uid).take();
}

Json settleHarmony(const Engine& engine) {
  Json cards = arrayFor(engine.harmonyZone.size());
  std::int64_t total = 0;
  for (const Card* c : engine.harmonyZone) {
    cards.push_back(harmonyCardEntry(*c));
    total += c->mp;  // the alien's negative value lowers the total here
  }
  return SortedObject()
      .add("cards", listOrNull(std::move(cards)))
      .add("success", total >= engine.harmonyTarget)
      .add("target", engine.harmonyTarget)
      .add("total_mp", total)
      .take();
}

// Fills `imprisoned` with the ids of the imprisoned seats, in seat order.
Json settleChallenge(const Engine& engine, std::vector<std::string_view>& imprisoned) {
  Json perPlayer = arrayFor(engine.players.size());
  std::vector<std::int64_t> totals;
  totals.reserve(engine.players.size());
  std::int64_t maxMP = 0;
  for (const PlayerState& p : engine.players) {
    Json cards = arrayFor(p.challengeZone.size());
    std::int64_t total = 0;
    for (const Card* c : p.challengeZone) {
      // A negative card cannot lighten the suspicion on a player.
      std::int64_t effective = std::max<std::int64_t>(c->mp, 0);
      cards.push_back(SortedObject()
                          .add("effective_mp", effective)
                          .add("mp", c->mp)
                          .add("name", c->name)
                          .add("type_id", c->typeID)
                          .add("uid", c->uid)
                          .take());
      total += effective;
    }
    perPlayer.push_back(SortedObject()
                            .add("cards", listOrNull(std::move(cards)))
                            .add("nickname", p.nickname)
                            .add("player_id", p.id)
                            .add("total_mp", total)
                            .take());
    totals.push_back(total);
    maxMP = std::max(maxMP, total);
  }

  // Equal totals everywhere (nobody challenged included) single nobody out.
  bool allEqual = std::adjacent_find(totals.begin(), totals.end(), std::not_equal_to<>()) == totals.end();
  Json imprisonedIDs = Json::array();
  if (!allEqual && maxMP > 0) {
    for (std::size_t i = 0; i < engine.players.size(); ++i) {
      if (totals[i] != maxMP) continue;
      imprisoned.push_back(engine.players[i].id);
      imprisonedIDs.push_back(engine.players[i].id);
    }
  }
  return SortedObject()
      .add("imprisoned", listOrNull(std::move(imprisonedIDs)))
      .add("max_mp", maxMP)
      .add("per_player", listOrNull(std::move(perPlayer)))
      .take();
}

Json checkEntry(const VictoryCheck& v) {
  return SortedObject()
      .add("card_name", v.cardName)
      .add("card_type", v.cardType)
      .add("met", v.met)
      .add("nickname", v.nickname)
      .add("player_id", v.id)
      .add("priority", v.priority)
      .take();
}

// Every seat holding a card is tested on its first hand card; a seat that
// has left play holds at most one, which is its role.
std::vector<VictoryCheck> buildChecks(const Engine& engine) {
  std::vector<VictoryCheck> checks;
  checks.reserve(engine.players.size());
  for (const PlayerState& p : engine.players) {
    if (p.hand.empty()) continue;
    const Card& role = *p.hand.front();
    const CardDef* def = getCardDef(role.typeID);
    if (def == nullptr) continue;
    checks.push_back(
        VictoryCheck{p.id, p.nickname, role.typeID, role.name, def->priority, false, def->winsWhen});
  }
  return checks;
}

Json settleVictory(const Engine& engine, bool harmonyOK, const std::vector<std::string_view>& imprisoned) {
  auto isImprisoned = [&](std::string_view id) {
    return std::find(imprisoned.begin(), imprisoned.end(), id) != imprisoned.end();
  };

  std::vector<VictoryCheck> checks = buildChecks(engine);
  std::int64_t winningTier = 0;
  std::vector<VictoryCheck*> group;
  group.reserve(checks.size());
  for (std::int64_t tier = 1; tier <= kLowestTier && winningTier == 0; ++tier) {
    group.clear();
    for (VictoryCheck& c : checks) {
      if (c.priority == tier) group.push_back(&c);
    }
    if (group.empty()) continue;

    // The free ones (the culprit) are decided first: the accomplice's fate
    // hangs on them.
    bool freeWon = false;
    for (VictoryCheck* c : group) {
      if (c->winsWhen != WinsWhen::Free) continue;
      c->met = !isImprisoned(c->id);
      freeWon = freeWon || c->met;
    }
    for (VictoryCheck* c : group) {
      switch (c->winsWhen) {
        case WinsWhen::Free:
          break;  // decided above
        case WinsWhen::Imprisoned:
          c->met = isImprisoned(c->id);
          break;
        case WinsWhen::FreeWins:
          c->met = freeWon;
          break;
        case WinsWhen::Always:
          c->met = true;
          break;
        case WinsWhen::HarmonyFails:
          c->met = !harmonyOK;
          break;
        case WinsWhen::HarmonyHolds:
          c->met = harmonyOK;
          break;
      }
    }
    if (std::any_of(group.begin(), group.end(), [](const VictoryCheck* c) { return c->met; })) {
      winningTier = tier;
    }
  }

  Json checkList = arrayFor(checks.size());
  // Unlike every other list of the result, no winners is an empty list.
  Json winners = Json::array();
  for (const VictoryCheck& c : checks) {
    checkList.push_back(checkEntry(c));
    if (winningTier != 0 && c.priority == winningTier && c.met) winners.push_back(checkEntry(c));
  }
  SortedObject victory;
  victory.add("checks", listOrNull(std::move(checkList)))
      .add("end_type", winningTier != 0 ? "normal" : "all_dead");
  victory.add("winners", std::move(winners));
  if (winningTier != 0) victory.add("winning_priority", winningTier);
  return victory.take();
}

}  // namespace

Json runSettlement(const Engine& engine) {
  Json harmony = settleHarmony(engine);
  bool harmonyOK = harmony.at("success").get<bool>();
  std::vector<std::string_view> imprisoned;
  Json challenge = settleChallenge(engine, imprisoned);
  Json victory = settleVictory(engine, harmonyOK, imprisoned);
  return SortedObject()
      .add("challenge", std::move(challenge))
      .add("harmony", std::move(harmony))
      .add("victory", std::move(victory))
      .take();
}

}  // namespace quorlane::game
