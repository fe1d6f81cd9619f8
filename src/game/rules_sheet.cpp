#include "game/rules_sheet.hpp"

#include <map>
#include <string>

#include "game/card.hpp"

namespace quorlane::game {

std::string_view winsWhenText(WinsWhen when) {
  switch (when) {
    case WinsWhen::HarmonyHolds:
      return "调和成功时获胜";
    case WinsWhen::HarmonyFails:
      return "调和失败时获胜";
    case WinsWhen::Always:
      return "总是获胜";
    case WinsWhen::Free:
      return "没有被收监时获胜";
    case WinsWhen::Imprisoned:
      return "被收监时获胜";
    case WinsWhen::FreeWins:
      return "同一层的犯人获胜时一同获胜";
  }
  // Not reached: the compiler warns about a condition added without a text.
  return "";
}

namespace {

// The condition's name, for a client that explains a settlement by it.
std::string_view winsWhenKey(WinsWhen when) {
  switch (when) {
    case WinsWhen::HarmonyHolds:
      return "harmony_holds";
    case WinsWhen::HarmonyFails:
      return "harmony_fails";
    case WinsWhen::Always:
      return "always";
    case WinsWhen::Free:
      return "free";
    case WinsWhen::Imprisoned:
      return "imprisoned";
    case WinsWhen::FreeWins:
      return "free_wins";
  }
  return "";
}

}  // namespace

util::Json rulesSheet() {
  util::Json cards = util::Json::array();
  std::map<std::int64_t, util::Json> tiers;
  for (const auto& def : allCardDefs()) {
    util::Json removed = util::Json::object();
    for (const auto& [players, copies] : def.removedAt) removed[std::to_string(players)] = copies;
    cards.push_back({{"type_id", def.typeID},
                     {"name", def.name},
                     {"mp", def.mp},
                     {"count", def.count},
                     {"priority", def.priority},
                     {"unusable", def.unusable},
                     {"skill", def.skill},
                     {"wins_when", winsWhenText(def.winsWhen)},
                     {"condition", winsWhenKey(def.winsWhen)},
                     {"removed_at", std::move(removed)}});
    tiers[def.priority].push_back(def.typeID);
  }
  util::Json tierRows = util::Json::array();
  for (auto& [tier, ids] : tiers) tierRows.push_back({{"tier", tier}, {"type_ids", std::move(ids)}});

  util::Json counts = util::Json::array();
  for (const auto& [players, setting] : gameSettings()) {
    std::int64_t deck = 0;
    for (const auto& def : allCardDefs()) {
      auto it = def.removedAt.find(players);
      deck += def.count - (it == def.removedAt.end() ? 0 : it->second);
    }
    // The deal hands out the whole deck round robin from the first seat.
    counts.push_back({{"players", players},
                      {"harmony_target", setting.harmonyTarget},
                      {"deck_size", deck},
                      {"first_seat_cards", (deck + players - 1) / players},
                      {"other_seat_cards", deck / players}});
  }
  return {{"cards", std::move(cards)}, {"tiers", std::move(tierRows)}, {"player_counts", std::move(counts)}};
}

}  // namespace quorlane::game
