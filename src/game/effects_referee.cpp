// The server is the referee of effect answers: an answer is taken only when
// it names what its prompt offered. A modified client could otherwise name
// a card it does not hold, a seat that has left play or an option nobody
// offered, and the card logic would act on it (take a harmony card and give
// nothing back, draw or look at a departed player's last card). A refused
// answer changes nothing, so the same prompt can be answered again.
//
// Real clients and the bot logic only ever send offered values, so nothing
// they do is refused here.

#include <string>
#include <string_view>

#include "game/engine.hpp"

namespace quorlane::game {

namespace {

// The entry of the offered list `listKey` whose `entryKey` is `value`, or
// nullptr. Offered values are never empty, so an answer whose key is
// missing or not a string (read as "") matches nothing.
const util::Json* offeredEntry(const util::Json& choiceData, std::string_view listKey,
                               std::string_view entryKey, std::string_view value) {
  if (!choiceData.is_object()) return nullptr;
  auto list = choiceData.find(listKey);
  if (list == choiceData.end() || !list->is_array()) return nullptr;
  for (const util::Json& entry : *list) {
    if (!entry.is_object()) continue;
    auto it = entry.find(entryKey);
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == value) return &entry;
  }
  return nullptr;
}

// A hand prompt offers the asked player's hand as it is now; it is also
// what the bot logic answers from.
bool holdsCard(const PlayerState* p, std::string_view uid) {
  return p != nullptr && findCard(p->hand, uid) != nullptr;
}

}  // namespace

MaybeRefusal Engine::refuseUnoffered(const std::string& playerID, const util::Json& response) const {
  const EffectState& e = *effect;
  const std::string& choice = e.choiceType;
  const std::string_view uid = textField(response, "card_uid");

  if (choice == kSelectPlayer) {
    if (!offeredEntry(e.choiceData, "targets", "player_id", textField(response, "player_id"))) {
      return Refusal::InvalidTarget;
    }
  } else if (choice == kSelectSkillCard || choice == kSelectHarmonyCard) {
    if (!offeredEntry(e.choiceData, "cards", "uid", uid)) return Refusal::CardNotFound;
  } else if (choice == kSelectChallengeCard) {
    // The owner names the zone the card is moved out of, so it must be the
    // one the card was offered in.
    const util::Json* entry = offeredEntry(e.choiceData, "cards", "uid", uid);
    if (entry == nullptr) return Refusal::CardNotFound;
    if (textField(*entry, "owner_id") != textField(response, "owner_id")) return Refusal::InvalidTarget;
  } else if (choice == kSelectCardFromHand) {
    if (!holdsCard(getPlayer(e.waitingFor), uid)) return Refusal::CardNotFound;
  } else if (choice == kAllSelectCard) {
    // Everyone in play with a card is asked at once (and may change their
    // answer until the last one is in); nobody else is.
    const PlayerState* p = getPlayer(playerID);
    if (p == nullptr || p->isExited || p->hand.empty()) return Refusal::NotAwaited;
    if (!holdsCard(p, uid)) return Refusal::CardNotFound;
  } else if (choice == kSelectOption) {
    if (!offeredEntry(e.choiceData, "options", "value", textField(response, "value"))) {
      return Refusal::InvalidTarget;
    }
  } else if (choice == kYesNo) {
    auto yes = response.find("yes");  // end() when the answer is no object
    if (yes == response.end() || !yes->is_boolean()) return Refusal::InvalidTarget;
  }
  // A view offers nothing to pick: any answer acknowledges it.
  return std::nullopt;
}

}  // namespace quorlane::game
