// The effect framework: starting an effect from a card used as a skill,
// routing answers to the card's logic, whose answer is awaited, and handing
// the turn back when an effect ends. The cards themselves live in
// effects_lookup.cpp, effects_exchange.cpp and effects_group.cpp; the check
// of answers against their prompt in effects_referee.cpp.

#include <utility>

#include "game/engine.hpp"

namespace quorlane::game {

util::Json playerEntry(const PlayerState& p) {
  return {{"player_id", p.ID}, {"nickname", p.Nickname}};
}

util::Json handCardEntry(const Card& c) {
  return {{"uid", c.UID}, {"type_id", c.TypeID}, {"name", c.Name}};
}

util::Json shownCardEntry(const Card& c) {
  return {{"uid", c.UID}, {"type_id", c.TypeID}, {"name", c.Name}, {"mp", c.MP}};
}

util::Json ownedCardEntry(const Card& c, const std::string& ownerID) {
  return {{"uid", c.UID}, {"type_id", c.TypeID}, {"name", c.Name}, {"owner_id", ownerID}};
}

util::Json challengeCardEntry(const Card& c, const std::string& ownerID) {
  return {{"uid", c.UID}, {"owner_id", ownerID}};
}

bool Engine::triggerEffect(PlayerState& caster, Card& card) {
  const std::string& type = card.TypeID;
  if (type == kDisciplineCommitteeMember) return effectDiscipline(caster);
  if (type == kLibraryCommitteeMember) return effectLibrary(caster);
  if (type == kHealthCommitteeMember) return effectHealth(caster);
  if (type == kInfectedPerson) return effectInfected(caster);
  if (type == kYoungLady) return effectYoungLady(caster);
  if (type == kGoHomeClub) return effectGoHome(caster);
  if (type == kClassMonitor) return effectClassMonitor(caster);
  if (type == kAccomplice) return effectAccomplice(caster);
  if (type == kNewspaperClub) return effectNewspaper(caster);
  if (type == kHonorStudent) return effectHonorStudent(caster);
  return false;  // the president, the alien: nothing to resolve
}

util::MaybeError Engine::HandleEffectResponse(const std::string& playerID, const util::Json& response) {
  if (!IsEffectResolving()) return util::makeError(std::string(kErrNoActiveEffect));
  if (Effect->ChoiceType != kAllSelectCard && playerID != Effect->WaitingFor) {
    return util::makeError(std::string(kErrNotAwaited));
  }
  // The card logic below acts only on what the prompt offered.
  if (auto refused = refuseUnoffered(playerID, response)) return refused;
  const std::string& type = Effect->CardTypeID;
  if (type == kAccomplice) return respondAccomplice(playerID, response);
  if (type == kYoungLady) return respondYoungLady(playerID, response);
  if (type == kGoHomeClub) return respondGoHome(playerID, response);
  if (type == kClassMonitor) return respondClassMonitor(playerID, response);
  if (type == kHonorStudent) return respondHonorStudent(playerID, response);
  if (type == kNewspaperClub) return respondNewspaper(playerID, response);
  if (type == kInfectedPerson) return respondInfected(playerID, response);
  if (type == kHealthCommitteeMember) return respondHealth(playerID, response);
  if (type == kDisciplineCommitteeMember) return respondDiscipline(playerID, response);
  // The library committee member's view, or anything else: acknowledged.
  return finishEffect();
}

bool Engine::IsEffectResolving() const { return Effect != nullptr && Effect->Active; }

bool Engine::EffectNeedsResponseFrom(std::string_view playerID) const {
  if (!IsEffectResolving()) return false;
  if (Effect->ChoiceType == kAllSelectCard) {
    const PlayerState* p = GetPlayer(playerID);
    return p != nullptr && !p->IsExited && !p->Hand.empty() &&
           !(Effect->PendingResponses.is_object() && Effect->PendingResponses.contains(playerID));
  }
  return Effect->WaitingFor == playerID;
}

util::MaybeError Engine::finishEffect() {
  Effect.reset();
  // Every effect opens during its caster's own turn, so the turn that ends
  // here is the caster's, judged on the hand the effect left.
  if (PlayerState* p = CurrentPlayer()) finishTurn(*p);
  return std::nullopt;
}

EffectState& Engine::openEffect(std::string_view cardTypeID, const PlayerState& caster,
                                std::string_view waitingFor, std::string_view choiceType,
                                util::Json choiceData) {
  Effect = std::make_unique<EffectState>();
  Effect->CardTypeID = std::string(cardTypeID);
  Effect->CasterID = caster.ID;
  Effect->WaitingFor = std::string(waitingFor);
  Effect->ChoiceType = std::string(choiceType);
  Effect->ChoiceData = std::move(choiceData);
  return *Effect;
}

void Engine::askNext(std::int64_t step, std::string_view waitingFor, std::string_view choiceType,
                     util::Json choiceData) {
  Effect->Step = step;
  Effect->WaitingFor = std::string(waitingFor);
  Effect->ChoiceType = std::string(choiceType);
  Effect->ChoiceData = std::move(choiceData);
}

PlayerState* Engine::caster() { return Effect ? GetPlayer(Effect->CasterID) : nullptr; }

}  // namespace quorlane::game
