// Cards that look at hidden cards or take a card back into the hand: the
// discipline committee member (another player's hand), the library
// committee member (the harmony zone face up), the health committee member
// (a used skill card back to hand) and the infected person (a harmony card
// to hand at the start of the user's next turn).

#include <algorithm>

#include "game/engine.hpp"
#include "game/sorted_object.hpp"

namespace quorlane::game {

namespace {

util::Json shownCards(const CardList& cards) {
  util::Json list = arrayFor(cards.size());
  for (const Card* c : cards) list.push_back(shownCardEntry(*c));
  return util::listOrNull(std::move(list));
}

}  // namespace

// --- discipline committee member ------------------------------------------

bool Engine::effectDiscipline(PlayerState& caster) {
  util::Json targets = arrayFor(players.size());
  for (const auto& p : players) {
    if (p.id != caster.id && !p.isExited && !p.hand.empty()) targets.push_back(playerEntry(p));
  }
  if (targets.empty()) return false;
  openEffect(kDisciplineCommitteeMember, caster, caster.id, kSelectPlayer,
             prompt("targets", std::move(targets), "选择要查看手牌的玩家"));
  return true;
}

MaybeRefusal Engine::respondDiscipline(const std::string& /*playerID*/, const util::Json& response) {
  if (effect->step != 0) return finishEffect();  // the hand has been viewed
  // Only an offered player gets here (another player in play who holds
  // cards); the look-up still guards against a seat that is gone.
  const PlayerState* chosen = getPlayer(textField(response, "player_id"));
  if (chosen == nullptr) return Refusal::InvalidTarget;
  askNext(1, effect->waitingFor, kViewCards,
          prompt("cards", shownCards(chosen->hand), concat({chosen->nickname, " 的手牌"})));
  return std::nullopt;
}

// --- library committee member -----------------------------------------------

bool Engine::effectLibrary(PlayerState& caster) {
  if (harmonyZone.empty()) return false;
  // Any answer acknowledges the view: its row has no answer function, so
  // handleEffectResponse ends the effect.
  openEffect(kLibraryCommitteeMember, caster, caster.id, kViewCards,
             prompt("cards", shownCards(harmonyZone), "调和区的卡牌"));
  return true;
}

// --- health committee member ------------------------------------------------

bool Engine::effectHealth(PlayerState& caster) {
  // Health committee members never bring each other back, so the card just
  // used is left out along with every other copy.
  auto offered = [](const Card* c) { return c->typeID != kHealthCommitteeMember; };
  std::size_t count = 0;
  for (const auto& p : players) count += std::count_if(p.skillZone.begin(), p.skillZone.end(), offered);
  if (count == 0) return false;
  util::Json cards = arrayFor(count);
  for (const auto& p : players) {
    for (const Card* c : p.skillZone) {
      if (offered(c)) cards.push_back(ownedCardEntry(*c, p.id));
    }
  }
  openEffect(kHealthCommitteeMember, caster, caster.id, kSelectSkillCard,
             prompt("cards", std::move(cards), "选择一张已使用的牌加入手牌"));
  return true;
}

MaybeRefusal Engine::respondHealth(const std::string& /*playerID*/, const util::Json& response) {
  const std::string_view uid = textField(response, "card_uid");
  PlayerState* taker = caster();
  for (auto& p : players) {
    Card* c = findCard(p.skillZone, uid);
    if (c == nullptr || c->typeID == kHealthCommitteeMember) continue;
    if (taker == nullptr) break;
    taker->hand.push_back(takeCard(p.skillZone, uid));
    return finishEffect();
  }
  return Refusal::CardNotFound;
}

// --- infected person ----------------------------------------------------------

bool Engine::effectInfected(PlayerState& caster) {
  // A user left with one card exits at the end of this turn; there is no
  // next turn to arm.
  if (caster.hand.size() > 1) caster.infectedActive = true;
  return false;
}

bool Engine::checkInfectedEffect() {
  PlayerState* p = currentPlayer();
  if (p == nullptr || !p->infectedActive) return false;
  // The armed choice is spent at this turn start whatever happens: it is
  // lost, not postponed, when there is nothing to take.
  p->infectedActive = false;
  if (!hasCardOfType(p->skillZone, kInfectedPerson) || harmonyZone.empty()) return false;

  util::Json cards = arrayFor(harmonyZone.size());
  for (const Card* c : harmonyZone) cards.push_back(SortedObject().add("uid", c->uid).take());
  openEffect(kInfectedPerson, *p, p->id, kSelectHarmonyCard,
             prompt("cards", std::move(cards), "感染者效果：选择调和区的一张牌加入手牌"));
  return true;
}

MaybeRefusal Engine::respondInfected(const std::string& /*playerID*/, const util::Json& response) {
  // The answer names an offered harmony card.
  if (PlayerState* p = caster()) {
    if (Card* c = takeCard(harmonyZone, textField(response, "card_uid"))) p->hand.push_back(c);
  }
  // The turn is not over: the same player now plays it, unless they still
  // hold nothing they could select.
  closeEffect();
  if (!beginSelection() && moveToNextTurn()) startTurn();
  return std::nullopt;
}

}  // namespace quorlane::game
