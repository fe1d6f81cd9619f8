#include "game/bot.hpp"

#include <algorithm>

namespace quorlane::game {

namespace {

using util::Json;
using util::randomIndex;

// Out of ten rolls: 0-3 harmony, 4-6 skill, 7-9 challenge.
constexpr std::size_t kRollSides = 10;
constexpr std::size_t kFirstSkillRoll = 4;
constexpr std::size_t kFirstChallengeRoll = 7;

// One entry of a choiceData list drawn uniformly, or nullptr when the list is
// missing, empty, or the drawn entry is not an object.
const Json* drawEntry(Engine& engine, const Json& choiceData, const char* listKey) {
  auto it = choiceData.find(listKey);
  if (it == choiceData.end() || !it->is_array() || it->empty()) return nullptr;
  const Json& entry = (*it)[randomIndex(engine.rng, it->size())];
  return entry.is_object() ? &entry : nullptr;
}

// Copies `from[key]` into `to[key]` as it is, whatever its JSON type.
void copyKey(Json& to, const Json& from, const char* toKey, const char* fromKey) {
  if (auto it = from.find(fromKey); it != from.end()) to[toKey] = *it;
}

bool usable(const Card* c) { return !isUnusable(c->typeID); }

// The n-th element (from 0) of `list` that `keep` accepts; there must be one.
template <class List, class Keep>
auto nthKept(const List& list, std::size_t n, Keep keep) {
  for (const auto& item : list) {
    if (keep(item) && n-- == 0) return &item;
  }
  return static_cast<decltype(&*list.begin())>(nullptr);
}

// A card of the bot's own hand; the culprit only when there is nothing else.
// The draws are made among the cards counted in place, without gathering
// them first.
Json answerFromHand(Engine& engine, const PlayerState& p) {
  Json response = Json::object();
  const auto usableCount = static_cast<std::size_t>(std::count_if(p.hand.begin(), p.hand.end(), usable));
  if (usableCount > 0) {
    response["card_uid"] = (*nthKept(p.hand, randomIndex(engine.rng, usableCount), usable))->uid;
  } else if (!p.hand.empty()) {
    response["card_uid"] = p.hand[randomIndex(engine.rng, p.hand.size())]->uid;
  }
  return response;
}

}  // namespace

BotAction botAutoPlay(Engine& engine, const std::string& playerID) {
  // No card is played in the middle of an effect.
  if (engine.isEffectResolving()) return {};
  PlayerState* p = engine.getPlayer(playerID);
  if (p == nullptr || p->isExited) return {};

  const auto playable = static_cast<std::size_t>(std::count_if(p->hand.begin(), p->hand.end(), usable));
  if (playable == 0) return {};

  // Draw order is fixed (card, roll, target) so a seeded match replays exactly.
  engine.selectedCard = *nthKept(p->hand, randomIndex(engine.rng, playable), usable);
  engine.selectedBy = playerID;

  std::size_t roll = randomIndex(engine.rng, kRollSides);
  if (roll < kFirstSkillRoll) return {std::string(kActionHarmony), ""};
  if (roll < kFirstChallengeRoll) return {std::string(kActionSkill), ""};

  auto target = [p](const PlayerState& other) { return &other != p && !other.isExited; };
  const auto targets =
      static_cast<std::size_t>(std::count_if(engine.players.begin(), engine.players.end(), target));
  if (targets == 0) return {std::string(kActionHarmony), ""};
  return {std::string(kActionChallenge),
          nthKept(engine.players, randomIndex(engine.rng, targets), target)->id};
}

Json botAutoEffectResponse(Engine& engine, const std::string& playerID) {
  if (!engine.isEffectResolving()) return nullptr;
  const PlayerState* p = engine.getPlayer(playerID);
  if (p == nullptr) return nullptr;

  const EffectState& effect = *engine.effect;
  const std::string& choice = effect.choiceType;
  const Json& data = effect.choiceData;
  Json response = Json::object();

  if (choice == kViewCards) {
    response["ok"] = true;
  } else if (choice == kYesNo) {
    response["yes"] = randomIndex(engine.rng, 2) == 0;
  } else if (choice == kSelectOption) {
    if (const Json* e = drawEntry(engine, data, "options")) copyKey(response, *e, "value", "value");
  } else if (choice == kSelectPlayer) {
    if (const Json* e = drawEntry(engine, data, "targets")) copyKey(response, *e, "player_id", "player_id");
  } else if (choice == kSelectSkillCard || choice == kSelectHarmonyCard) {
    if (const Json* e = drawEntry(engine, data, "cards")) copyKey(response, *e, "card_uid", "uid");
  } else if (choice == kSelectChallengeCard) {
    if (const Json* e = drawEntry(engine, data, "cards")) {
      copyKey(response, *e, "card_uid", "uid");
      copyKey(response, *e, "owner_id", "owner_id");
    }
  } else if (choice == kSelectCardFromHand || choice == kAllSelectCard) {
    response = answerFromHand(engine, *p);
  }
  return response;
}

}  // namespace quorlane::game
