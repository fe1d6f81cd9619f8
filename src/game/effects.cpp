// The effect framework: starting an effect from a card used as a skill,
// routing answers to the card's logic, whose answer is awaited, and handing
// the turn back when an effect ends. Both the start and the answers go
// through the card's row in the card table (card_table.cpp); the cards
// themselves live in effects_lookup.cpp, effects_exchange.cpp and
// effects_group.cpp, the check of answers against their prompt in
// effects_referee.cpp.

#include <utility>

#include "game/engine.hpp"

namespace quorlane::game {

util::Json playerEntry(const PlayerState& p) { return {{"player_id", p.id}, {"nickname", p.nickname}}; }

util::Json handCardEntry(const Card& c) { return {{"uid", c.uid}, {"type_id", c.typeID}, {"name", c.name}}; }

util::Json shownCardEntry(const Card& c) {
  return {{"uid", c.uid}, {"type_id", c.typeID}, {"name", c.name}, {"mp", c.mp}};
}

util::Json ownedCardEntry(const Card& c, const std::string& ownerID) {
  return {{"uid", c.uid}, {"type_id", c.typeID}, {"name", c.name}, {"owner_id", ownerID}};
}

util::Json challengeCardEntry(const Card& c, const std::string& ownerID) {
  return {{"uid", c.uid}, {"owner_id", ownerID}};
}

bool Engine::triggerEffect(PlayerState& caster, Card& card) {
  const CardDef* def = getCardDef(card.typeID);
  // A row without an opening (the president, the alien): nothing to resolve.
  if (def == nullptr || def->open == nullptr) return false;
  return (this->*def->open)(caster);
}

MaybeRefusal Engine::handleEffectResponse(const std::string& playerID, const util::Json& response) {
  if (!isEffectResolving()) return Refusal::NoActiveEffect;
  if (effect->choiceType != kAllSelectCard && playerID != effect->waitingFor) return Refusal::NotAwaited;
  // The card logic below acts only on what the prompt offered.
  if (auto refused = refuseUnoffered(playerID, response)) return refused;
  const CardDef* def = getCardDef(effect->cardTypeID);
  if (def != nullptr && def->answer != nullptr) return (this->*def->answer)(playerID, response);
  // A row without an answer (the library committee member's view), or a
  // type the table does not know: acknowledged.
  return finishEffect();
}

bool Engine::isEffectResolving() const { return effect != nullptr && effect->active; }

bool Engine::effectNeedsResponseFrom(std::string_view playerID) const {
  if (!isEffectResolving()) return false;
  if (effect->choiceType == kAllSelectCard) {
    const PlayerState* p = getPlayer(playerID);
    return p != nullptr && !p->isExited && !p->hand.empty() &&
           !(effect->pendingResponses.is_object() && effect->pendingResponses.contains(playerID));
  }
  return effect->waitingFor == playerID;
}

MaybeRefusal Engine::finishEffect() {
  effect.reset();
  // Every effect opens during its caster's own turn, so the turn that ends
  // here is the caster's, judged on the hand the effect left.
  if (PlayerState* p = currentPlayer()) finishTurn(*p);
  return std::nullopt;
}

EffectState& Engine::openEffect(std::string_view cardTypeID, const PlayerState& caster,
                                std::string_view waitingFor, std::string_view choiceType,
                                util::Json choiceData) {
  effect = std::make_unique<EffectState>();
  effect->cardTypeID = std::string(cardTypeID);
  effect->casterID = caster.id;
  effect->waitingFor = std::string(waitingFor);
  effect->choiceType = std::string(choiceType);
  effect->choiceData = std::move(choiceData);
  return *effect;
}

void Engine::askNext(std::int64_t step, std::string_view waitingFor, std::string_view choiceType,
                     util::Json choiceData) {
  effect->step = step;
  effect->waitingFor = std::string(waitingFor);
  effect->choiceType = std::string(choiceType);
  effect->choiceData = std::move(choiceData);
}

PlayerState* Engine::caster() { return effect ? getPlayer(effect->casterID) : nullptr; }

}  // namespace quorlane::game
