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

bool holdsCards(const PlayerState& p) { return !p.isExited && !p.hand.empty(); }

}  // namespace

// --- young lady ----------------------------------------------------------------

bool Engine::effectYoungLady(PlayerState& caster) {
  util::Json targets = util::Json::array();
  for (const auto& p : players) {
    if (p.id != caster.id && holdsCards(p)) targets.push_back(playerEntry(p));
  }
  if (targets.empty()) return false;
  openEffect(kYoungLady, caster, caster.id, kSelectPlayer,
             {{"targets", std::move(targets)}, {"message", "选择一名玩家抽取手牌"}});
  return true;
}

MaybeRefusal Engine::respondYoungLady(const std::string& /*playerID*/, const util::Json& response) {
  PlayerState* me = caster();
  if (me == nullptr) return finishEffect();

  if (effect->step == 0) {
    // An offered seat: another player in play who holds cards. Should it
    // have nothing to draw, the effect ends with nothing moved.
    PlayerState* target = getPlayer(util::str(response, "player_id"));
    if (target == nullptr || target->hand.empty()) return finishEffect();
    const auto at = static_cast<std::ptrdiff_t>(util::randomIndex(rng, target->hand.size()));
    Card* drawn = target->hand[static_cast<std::size_t>(at)];
    target->hand.erase(target->hand.begin() + at);
    me->hand.push_back(drawn);
    effect->tempData["target_id"] = target->id;
    askNext(1, me->id, kSelectCardFromHand,
            {{"cards", handCards(me->hand)},
             {"message", "从 " + target->nickname + " 抽到了「" + drawn->name + "」，选择一张手牌反面返还"}});
    return std::nullopt;
  }

  // Step 1: give one card back, possibly the one just drawn.
  PlayerState* target = getPlayer(util::str(effect->tempData, "target_id"));
  if (target != nullptr) {
    if (Card* given = takeCard(me->hand, util::str(response, "card_uid"))) target->hand.push_back(given);
  }
  return finishEffect();
}

// --- go-home club ----------------------------------------------------------------

bool Engine::effectGoHome(PlayerState& caster) {
  if (harmonyZone.empty() || caster.hand.empty()) return false;
  openEffect(kGoHomeClub, caster, caster.id, kSelectCardFromHand,
             {{"cards", handCards(caster.hand)}, {"message", "选择一张手牌与调和区交换"}});
  return true;
}

MaybeRefusal Engine::respondGoHome(const std::string& /*playerID*/, const util::Json& response) {
  PlayerState* me = caster();
  if (me == nullptr) return finishEffect();
  const std::string uid = util::str(response, "card_uid");

  if (effect->step == 0) {
    // A card of the caster's hand; it leaves the hand at the swap.
    effect->tempData["hand_card_uid"] = uid;
    util::Json cards = util::Json::array();
    for (std::size_t i = 0; i < harmonyZone.size(); ++i) {
      cards.push_back({{"uid", harmonyZone[i]->uid}, {"index", static_cast<std::int64_t>(i)}});
    }
    askNext(1, me->id, kSelectHarmonyCard,
            {{"cards", util::listOrNull(std::move(cards))}, {"message", "选择调和区的一张牌"}});
    return std::nullopt;
  }

  // Step 1: the swap. Both cards leave their places before either arrives,
  // so the given card ends up last in the harmony zone; each half happens
  // only when its card is found.
  Card* given = takeCard(me->hand, util::str(effect->tempData, "hand_card_uid"));
  Card* taken = takeCard(harmonyZone, uid);
  if (given != nullptr) harmonyZone.push_back(given);
  if (taken != nullptr) me->hand.push_back(taken);
  return finishEffect();
}

// --- class monitor ------------------------------------------------------------------

bool Engine::effectClassMonitor(PlayerState& caster) {
  util::Json targets = util::Json::array();
  for (const auto& p : players) {
    if (holdsCards(p)) targets.push_back(playerEntry(p));
  }
  if (targets.size() < 2) return false;
  openEffect(kClassMonitor, caster, caster.id, kSelectPlayer,
             {{"targets", std::move(targets)}, {"message", "选择换牌的第一名玩家（可以是自己）"}});
  return true;
}

MaybeRefusal Engine::respondClassMonitor(const std::string& /*playerID*/, const util::Json& response) {
  EffectState& e = *effect;
  switch (e.step) {
    case 0: {
      // The first player may be the caster; it must be someone who can give a card.
      const PlayerState* a = getPlayer(util::str(response, "player_id"));
      if (a == nullptr || !holdsCards(*a)) return Refusal::InvalidTarget;
      e.tempData["player_a_id"] = a->id;
      util::Json targets = util::Json::array();
      for (const auto& p : players) {
        if (holdsCards(p) && p.id != a->id) targets.push_back(playerEntry(p));
      }
      askNext(1, e.waitingFor, kSelectPlayer,
              {{"targets", util::listOrNull(std::move(targets))}, {"message", "选择换牌的第二名玩家"}});
      return std::nullopt;
    }
    case 1: {
      const PlayerState* a = getPlayer(util::str(e.tempData, "player_a_id"));
      const PlayerState* b = getPlayer(util::str(response, "player_id"));
      if (b == nullptr || b == a || !holdsCards(*b)) return Refusal::InvalidTarget;
      if (a == nullptr) return finishEffect();  // cannot happen: step 0 checked the seat
      e.tempData["player_b_id"] = b->id;
      askNext(2, a->id, kSelectCardFromHand,
              {{"cards", handCards(a->hand)}, {"message", a->nickname + "：选择一张手牌交给对方"}});
      return std::nullopt;
    }
    case 2: {
      const PlayerState* a = getPlayer(util::str(e.tempData, "player_a_id"));
      const PlayerState* b = getPlayer(util::str(e.tempData, "player_b_id"));
      if (a == nullptr || b == nullptr) return finishEffect();
      // A card of the first player's hand; it leaves the hand at the swap.
      e.tempData["card_a_uid"] = util::str(response, "card_uid");
      askNext(3, b->id, kSelectCardFromHand,
              {{"cards", handCards(b->hand)}, {"message", b->nickname + "：选择一张手牌交给对方"}});
      return std::nullopt;
    }
    default: {
      PlayerState* a = getPlayer(util::str(e.tempData, "player_a_id"));
      PlayerState* b = getPlayer(util::str(e.tempData, "player_b_id"));
      if (a == nullptr || b == nullptr) return finishEffect();
      // Neither card is handed over before both have left their hands.
      Card* fromA = takeCard(a->hand, util::str(e.tempData, "card_a_uid"));
      Card* fromB = takeCard(b->hand, util::str(response, "card_uid"));
      if (fromA != nullptr) b->hand.push_back(fromA);
      if (fromB != nullptr) a->hand.push_back(fromB);
      return finishEffect();
    }
  }
}

// --- accomplice -------------------------------------------------------------------------

bool Engine::effectAccomplice(PlayerState& caster) {
  // Every challenge zone counts, exited players' included.
  util::Json cards = util::Json::array();
  for (const auto& p : players) {
    for (const Card* c : p.challengeZone) cards.push_back(challengeCardEntry(*c, p.id));
  }
  if (cards.empty()) return false;
  openEffect(kAccomplice, caster, caster.id, kSelectChallengeCard,
             {{"cards", std::move(cards)}, {"message", "选择一张质疑区的牌"}});
  return true;
}

MaybeRefusal Engine::respondAccomplice(const std::string& /*playerID*/, const util::Json& response) {
  EffectState& e = *effect;
  if (e.step == 0) {
    // An offered challenge card and the zone it lies in.
    const std::string ownerID = util::str(response, "owner_id");
    e.tempData["challenge_uid"] = util::str(response, "card_uid");
    e.tempData["challenge_owner"] = ownerID;
    util::Json targets = util::Json::array();
    for (const auto& p : players) {
      if (p.id != ownerID) targets.push_back(playerEntry(p));
    }
    askNext(1, e.waitingFor, kSelectPlayer,
            {{"targets", util::listOrNull(std::move(targets))}, {"message", "选择转移到哪个玩家面前"}});
    return std::nullopt;
  }

  // Step 1: any seat may receive it, the caster and exited players too; the
  // card keeps who placed it.
  PlayerState* owner = getPlayer(util::str(e.tempData, "challenge_owner"));
  PlayerState* receiver = getPlayer(util::str(response, "player_id"));
  if (owner != nullptr && receiver != nullptr) {
    if (Card* c = takeCard(owner->challengeZone, util::str(e.tempData, "challenge_uid"))) {
      receiver->challengeZone.push_back(c);
    }
  }
  return finishEffect();
}

}  // namespace quorlane::game
