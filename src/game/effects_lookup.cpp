// Cards that look at hidden cards or take a card back into the hand: the
// discipline committee member (another player's hand), the library
// committee member (the harmony zone face up), the health committee member
// (a used skill card back to hand) and the infected person (a harmony card
// to hand at the start of the user's next turn).

#include "game/engine.hpp"

namespace quorlane::game {

namespace {

util::Json shownCards(const CardList& cards) {
  util::Json list = util::Json::array();
  for (const Card* c : cards) list.push_back(shownCardEntry(*c));
  return util::listOrNull(std::move(list));
}

}  // namespace

// --- discipline committee member ------------------------------------------

bool Engine::effectDiscipline(PlayerState& caster) {
  util::Json targets = util::Json::array();
  for (const auto& p : Players) {
    if (p.ID != caster.ID && !p.IsExited && !p.Hand.empty()) targets.push_back(playerEntry(p));
  }
  if (targets.empty()) return false;
  openEffect(kDisciplineCommitteeMember, caster, caster.ID, kSelectPlayer,
             {{"targets", std::move(targets)}, {"message", "选择要查看手牌的玩家"}});
  return true;
}

util::MaybeError Engine::respondDiscipline(const std::string& /*playerID*/, const util::Json& response) {
  if (Effect->Step != 0) return finishEffect();  // the hand has been viewed
  // Only an offered player gets here (another player in play who holds
  // cards); the look-up still guards against a seat that is gone.
  const PlayerState* chosen = GetPlayer(util::str(response, "player_id"));
  if (chosen == nullptr) return util::makeError(std::string(kErrInvalidTarget));
  askNext(1, Effect->WaitingFor, kViewCards,
          {{"cards", shownCards(chosen->Hand)}, {"message", chosen->Nickname + " 的手牌"}});
  return std::nullopt;
}

// --- library committee member -----------------------------------------------

bool Engine::effectLibrary(PlayerState& caster) {
  if (HarmonyZone.empty()) return false;
  // Any answer acknowledges the view (routed straight to finishEffect).
  openEffect(kLibraryCommitteeMember, caster, caster.ID, kViewCards,
             {{"cards", shownCards(HarmonyZone)}, {"message", "调和区的卡牌"}});
  return true;
}

// --- health committee member ------------------------------------------------

bool Engine::effectHealth(PlayerState& caster) {
  // Health committee members never bring each other back, so the card just
  // used is left out along with every other copy.
  util::Json cards = util::Json::array();
  for (const auto& p : Players) {
    for (const Card* c : p.SkillZone) {
      if (c->TypeID != kHealthCommitteeMember) cards.push_back(ownedCardEntry(*c, p.ID));
    }
  }
  if (cards.empty()) return false;
  openEffect(kHealthCommitteeMember, caster, caster.ID, kSelectSkillCard,
             {{"cards", std::move(cards)}, {"message", "选择一张已使用的牌加入手牌"}});
  return true;
}

util::MaybeError Engine::respondHealth(const std::string& /*playerID*/, const util::Json& response) {
  const std::string uid = util::str(response, "card_uid");
  PlayerState* taker = caster();
  for (auto& p : Players) {
    Card* c = findCard(p.SkillZone, uid);
    if (c == nullptr || c->TypeID == kHealthCommitteeMember) continue;
    if (taker == nullptr) break;
    taker->Hand.push_back(takeCard(p.SkillZone, uid));
    return finishEffect();
  }
  return util::makeError(std::string(kErrCardNotFound));
}

// --- infected person ----------------------------------------------------------

bool Engine::effectInfected(PlayerState& caster) {
  // A user left with one card exits at the end of this turn; there is no
  // next turn to arm.
  if (caster.Hand.size() > 1) caster.InfectedActive = true;
  return false;
}

bool Engine::CheckInfectedEffect() {
  PlayerState* p = CurrentPlayer();
  if (p == nullptr || !p->InfectedActive) return false;
  // The armed choice is spent at this turn start whatever happens: it is
  // lost, not postponed, when there is nothing to take.
  p->InfectedActive = false;
  if (!hasCardOfType(p->SkillZone, kInfectedPerson) || HarmonyZone.empty()) return false;

  util::Json cards = util::Json::array();
  for (const Card* c : HarmonyZone) cards.push_back({{"uid", c->UID}});
  openEffect(kInfectedPerson, *p, p->ID, kSelectHarmonyCard,
             {{"cards", std::move(cards)}, {"message", "感染者效果：选择调和区的一张牌加入手牌"}});
  return true;
}

util::MaybeError Engine::respondInfected(const std::string& /*playerID*/, const util::Json& response) {
  // The answer names an offered harmony card.
  if (PlayerState* p = caster()) {
    if (Card* c = takeCard(HarmonyZone, util::str(response, "card_uid"))) p->Hand.push_back(c);
  }
  // The turn is not over: the same player now plays it, unless they still
  // hold nothing they could select.
  Effect.reset();
  if (!beginSelection() && moveToNextTurn()) startTurn();
  return std::nullopt;
}

}  // namespace quorlane::game
