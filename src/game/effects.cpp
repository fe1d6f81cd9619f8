// The effect framework: starting an effect from a card used as a skill,
// routing answers to the card's logic, whose answer is awaited, and handing
// the turn back when an effect ends. Both the start and the answers go
// through the card's row in the card table (card_table.cpp); the cards
// themselves live in effects_lookup.cpp, effects_exchange.cpp and
// effects_group.cpp, the check of answers against their prompt in
// effects_referee.cpp.

#include <utility>

#include "game/engine.hpp"
#include "game/sorted_object.hpp"

namespace quorlane::game {

// The entries are filled in place with their keys in sorted order: an entry
// is built for every card or seat a prompt offers, so the initializer-list
// form, which builds a temporary pair per key, would double their cost.

util::Json playerEntry(const PlayerState& p) {
  return SortedObject().add("nickname", p.nickname).add("player_id", p.id).take();
}

util::Json handCardEntry(const Card& c) {
  return SortedObject().add("name", c.name).add("type_id", c.typeID).add("uid", c.uid).take();
}

util::Json shownCardEntry(const Card& c) {
  return SortedObject().add("mp", c.mp).add("name", c.name).add("type_id", c.typeID).add("uid", c.uid).take();
}

util::Json ownedCardEntry(const Card& c, const std::string& ownerID) {
  return SortedObject()
      .add("name", c.name)
      .add("owner_id", ownerID)
      .add("type_id", c.typeID)
      .add("uid", c.uid)
      .take();
}

util::Json challengeCardEntry(const Card& c, const std::string& ownerID) {
  return SortedObject().add("owner_id", ownerID).add("uid", c.uid).take();
}

util::Json arrayFor(std::size_t n) {
  util::Json list = util::Json::array();
  list.get_ref<util::Json::array_t&>().reserve(n);
  return list;
}

util::Json prompt(std::string_view message) { return SortedObject().add("message", message).take(); }

util::Json prompt(const char* listKey, util::Json list, std::string_view message) {
  SortedObject object;
  if (std::string_view(listKey) < "message") {
    object.add(listKey, std::move(list)).add("message", message);
  } else {
    object.add("message", message).add(listKey, std::move(list));
  }
  return object.take();
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

std::string_view textField(const util::Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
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
  closeEffect();
  // Every effect opens during its caster's own turn, so the turn that ends
  // here is the caster's, judged on the hand the effect left.
  if (PlayerState* p = currentPlayer()) finishTurn(*p);
  return std::nullopt;
}

EffectState& Engine::openEffect(std::string_view cardTypeID, const PlayerState& caster,
                                std::string_view waitingFor, std::string_view choiceType,
                                util::Json choiceData) {
  effect = spareEffect_ ? std::move(spareEffect_) : std::make_unique<EffectState>();
  effect->cardTypeID.assign(cardTypeID);
  effect->casterID = caster.id;
  effect->waitingFor.assign(waitingFor);
  effect->choiceType.assign(choiceType);
  effect->choiceData = std::move(choiceData);
  return *effect;
}

void Engine::askNext(std::int64_t step, std::string_view waitingFor, std::string_view choiceType,
                     util::Json choiceData) {
  // Assigned in place, so the strings keep the room they already have.
  effect->step = step;
  effect->waitingFor.assign(waitingFor);
  effect->choiceType.assign(choiceType);
  effect->choiceData = std::move(choiceData);
}

void Engine::closeEffect() {
  if (!effect) return;
  // A match opens an effect every few moves: the closed one is kept, emptied
  // as a new one would be, and reopened in place. Its old prompt goes when
  // the next one replaces it.
  EffectState& e = *effect;
  e.active = true;
  e.step = 0;
  e.allCollected = false;
  for (util::Json* values : {&e.tempData, &e.pendingResponses}) {
    if (values->is_object()) {
      values->clear();
    } else {
      *values = util::Json::object();
    }
  }
  spareEffect_ = std::move(effect);
}

PlayerState* Engine::caster() { return effect ? getPlayer(effect->casterID) : nullptr; }

}  // namespace quorlane::game
