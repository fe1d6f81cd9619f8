// Cards that move cards between players or zones: the young lady (draw a
// random card from a player, give one back), the go-home club (swap a hand
// card with a harmony card), the class monitor (two players swap a hand card
// each) and the accomplice (move a challenge card to another player).
//
// An answer reaches these responders only when it names what its prompt
// offered (effects_referee.cpp): a card of the asked player's hand or of the
// zone shown, an offered player. The look-ups below still move nothing for
// a card or seat that is not found, so a position they did not expect
// cannot break the match.

#include "game/engine.hpp"

namespace quorlane::game {

namespace {

util::Json handCards(const CardList& cards) {
  util::Json list = util::Json::array();
  for (const Card* c : cards) list.push_back(handCardEntry(*c));
  return util::listOrNull(std::move(list));
}

bool holdsCards(const PlayerState& p) { return !p.IsExited && !p.Hand.empty(); }

util::MaybeError invalidTarget() { return util::makeError(std::string(kErrInvalidTarget)); }

}  // namespace

// --- young lady ----------------------------------------------------------------

bool Engine::effectYoungLady(PlayerState& caster) {
  util::Json targets = util::Json::array();
  for (const auto& p : Players) {
    if (p.ID != caster.ID && holdsCards(p)) targets.push_back(playerEntry(p));
  }
  if (targets.empty()) return false;
  openEffect(kYoungLady, caster, caster.ID, kSelectPlayer,
             {{"targets", std::move(targets)}, {"message", "选择一名玩家抽取手牌"}});
  return true;
}

util::MaybeError Engine::respondYoungLady(const std::string& /*playerID*/, const util::Json& response) {
  PlayerState* me = caster();
  if (me == nullptr) return finishEffect();

  if (Effect->Step == 0) {
    // An offered seat: another player in play who holds cards. Should it
    // have nothing to draw, the effect ends with nothing moved.
    PlayerState* target = GetPlayer(util::str(response, "player_id"));
    if (target == nullptr || target->Hand.empty()) return finishEffect();
    const auto at = static_cast<std::ptrdiff_t>(util::randomIndex(rng, target->Hand.size()));
    Card* drawn = target->Hand[static_cast<std::size_t>(at)];
    target->Hand.erase(target->Hand.begin() + at);
    me->Hand.push_back(drawn);
    Effect->TempData["target_id"] = target->ID;
    askNext(1, me->ID, kSelectCardFromHand,
            {{"cards", handCards(me->Hand)},
             {"message", "从 " + target->Nickname + " 抽到了「" + drawn->Name + "」，选择一张手牌反面返还"}});
    return std::nullopt;
  }

  // Step 1: give one card back, possibly the one just drawn.
  PlayerState* target = GetPlayer(util::str(Effect->TempData, "target_id"));
  if (target != nullptr) {
    if (Card* given = takeCard(me->Hand, util::str(response, "card_uid"))) target->Hand.push_back(given);
  }
  return finishEffect();
}

// --- go-home club ----------------------------------------------------------------

bool Engine::effectGoHome(PlayerState& caster) {
  if (HarmonyZone.empty() || caster.Hand.empty()) return false;
  openEffect(kGoHomeClub, caster, caster.ID, kSelectCardFromHand,
             {{"cards", handCards(caster.Hand)}, {"message", "选择一张手牌与调和区交换"}});
  return true;
}

util::MaybeError Engine::respondGoHome(const std::string& /*playerID*/, const util::Json& response) {
  PlayerState* me = caster();
  if (me == nullptr) return finishEffect();
  const std::string uid = util::str(response, "card_uid");

  if (Effect->Step == 0) {
    // A card of the caster's hand; it leaves the hand at the swap.
    Effect->TempData["hand_card_uid"] = uid;
    util::Json cards = util::Json::array();
    for (std::size_t i = 0; i < HarmonyZone.size(); ++i) {
      cards.push_back({{"uid", HarmonyZone[i]->UID}, {"index", static_cast<std::int64_t>(i)}});
    }
    askNext(1, me->ID, kSelectHarmonyCard,
            {{"cards", util::listOrNull(std::move(cards))}, {"message", "选择调和区的一张牌"}});
    return std::nullopt;
  }

  // Step 1: the swap. Both cards leave their places before either arrives,
  // so the given card ends up last in the harmony zone; each half happens
  // only when its card is found.
  Card* given = takeCard(me->Hand, util::str(Effect->TempData, "hand_card_uid"));
  Card* taken = takeCard(HarmonyZone, uid);
  if (given != nullptr) HarmonyZone.push_back(given);
  if (taken != nullptr) me->Hand.push_back(taken);
  return finishEffect();
}

// --- class monitor ------------------------------------------------------------------

bool Engine::effectClassMonitor(PlayerState& caster) {
  util::Json targets = util::Json::array();
  for (const auto& p : Players) {
    if (holdsCards(p)) targets.push_back(playerEntry(p));
  }
  if (targets.size() < 2) return false;
  openEffect(kClassMonitor, caster, caster.ID, kSelectPlayer,
             {{"targets", std::move(targets)}, {"message", "选择换牌的第一名玩家（可以是自己）"}});
  return true;
}

util::MaybeError Engine::respondClassMonitor(const std::string& /*playerID*/, const util::Json& response) {
  EffectState& e = *Effect;
  switch (e.Step) {
    case 0: {
      // The first player may be the caster; it must be someone who can give a card.
      const PlayerState* a = GetPlayer(util::str(response, "player_id"));
      if (a == nullptr || !holdsCards(*a)) return invalidTarget();
      e.TempData["player_a_id"] = a->ID;
      util::Json targets = util::Json::array();
      for (const auto& p : Players) {
        if (holdsCards(p) && p.ID != a->ID) targets.push_back(playerEntry(p));
      }
      askNext(1, e.WaitingFor, kSelectPlayer,
              {{"targets", util::listOrNull(std::move(targets))}, {"message", "选择换牌的第二名玩家"}});
      return std::nullopt;
    }
    case 1: {
      const PlayerState* a = GetPlayer(util::str(e.TempData, "player_a_id"));
      const PlayerState* b = GetPlayer(util::str(response, "player_id"));
      if (b == nullptr || b == a || !holdsCards(*b)) return invalidTarget();
      if (a == nullptr) return finishEffect();  // cannot happen: step 0 checked the seat
      e.TempData["player_b_id"] = b->ID;
      askNext(2, a->ID, kSelectCardFromHand,
              {{"cards", handCards(a->Hand)}, {"message", a->Nickname + "：选择一张手牌交给对方"}});
      return std::nullopt;
    }
    case 2: {
      const PlayerState* a = GetPlayer(util::str(e.TempData, "player_a_id"));
      const PlayerState* b = GetPlayer(util::str(e.TempData, "player_b_id"));
      if (a == nullptr || b == nullptr) return finishEffect();
      // A card of the first player's hand; it leaves the hand at the swap.
      e.TempData["card_a_uid"] = util::str(response, "card_uid");
      askNext(3, b->ID, kSelectCardFromHand,
              {{"cards", handCards(b->Hand)}, {"message", b->Nickname + "：选择一张手牌交给对方"}});
      return std::nullopt;
    }
    default: {
      PlayerState* a = GetPlayer(util::str(e.TempData, "player_a_id"));
      PlayerState* b = GetPlayer(util::str(e.TempData, "player_b_id"));
      if (a == nullptr || b == nullptr) return finishEffect();
      // Neither card is handed over before both have left their hands.
      Card* fromA = takeCard(a->Hand, util::str(e.TempData, "card_a_uid"));
      Card* fromB = takeCard(b->Hand, util::str(response, "card_uid"));
      if (fromA != nullptr) b->Hand.push_back(fromA);
      if (fromB != nullptr) a->Hand.push_back(fromB);
      return finishEffect();
    }
  }
}

// --- accomplice -------------------------------------------------------------------------

bool Engine::effectAccomplice(PlayerState& caster) {
  // Every challenge zone counts, exited players' included.
  util::Json cards = util::Json::array();
  for (const auto& p : Players) {
    for (const Card* c : p.ChallengeZone) cards.push_back(challengeCardEntry(*c, p.ID));
  }
  if (cards.empty()) return false;
  openEffect(kAccomplice, caster, caster.ID, kSelectChallengeCard,
             {{"cards", std::move(cards)}, {"message", "选择一张质疑区的牌"}});
  return true;
}

util::MaybeError Engine::respondAccomplice(const std::string& /*playerID*/, const util::Json& response) {
  EffectState& e = *Effect;
  if (e.Step == 0) {
    // An offered challenge card and the zone it lies in.
    const std::string ownerID = util::str(response, "owner_id");
    e.TempData["challenge_uid"] = util::str(response, "card_uid");
    e.TempData["challenge_owner"] = ownerID;
    util::Json targets = util::Json::array();
    for (const auto& p : Players) {
      if (p.ID != ownerID) targets.push_back(playerEntry(p));
    }
    askNext(1, e.WaitingFor, kSelectPlayer,
            {{"targets", util::listOrNull(std::move(targets))}, {"message", "选择转移到哪个玩家面前"}});
    return std::nullopt;
  }

  // Step 1: any seat may receive it, the caster and exited players too; the
  // card keeps who placed it.
  PlayerState* owner = GetPlayer(util::str(e.TempData, "challenge_owner"));
  PlayerState* receiver = GetPlayer(util::str(response, "player_id"));
  if (owner != nullptr && receiver != nullptr) {
    if (Card* c = takeCard(owner->ChallengeZone, util::str(e.TempData, "challenge_uid"))) {
      receiver->ChallengeZone.push_back(c);
    }
  }
  return finishEffect();
}

}  // namespace quorlane::game
