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
#include "game/sorted_object.hpp"

namespace quorlane::game {

namespace {

util::Json handCards(const CardList& cards) {
  util::Json list = arrayFor(cards.size());
  for (const Card* c : cards) list.push_back(handCardEntry(*c));
  return util::listOrNull(std::move(list));
}

bool holdsCards(const PlayerState& p) { return !p.isExited && !p.hand.empty(); }

}  // namespace

// --- young lady ----------------------------------------------------------------

bool Engine::effectYoungLady(PlayerState& caster) {
  util::Json targets = arrayFor(players.size());
  for (const auto& p : players) {
    if (p.id != caster.id && holdsCards(p)) targets.push_back(playerEntry(p));
  }
  if (targets.empty()) return false;
  openEffect(kYoungLady, caster, caster.id, kSelectPlayer,
             prompt("targets", std::move(targets), "选择一名玩家抽取手牌"));
  return true;
}

MaybeRefusal Engine::respondYoungLady(const std::string& /*playerID*/, const util::Json& response) {
  PlayerState* me = caster();
  if (me == nullptr) return finishEffect();

  if (effect->step == 0) {
    // An offered seat: another player in play who holds cards. Should it
    // have nothing to draw, the effect ends with nothing moved.
    PlayerState* target = getPlayer(textField(response, "player_id"));
    if (target == nullptr || target->hand.empty()) return finishEffect();
    const auto at = static_cast<std::ptrdiff_t>(util::randomIndex(rng, target->hand.size()));
    Card* drawn = target->hand[static_cast<std::size_t>(at)];
    target->hand.erase(target->hand.begin() + at);
    me->hand.push_back(drawn);
    effect->tempData["target_id"] = target->id;
    askNext(1, me->id, kSelectCardFromHand,
            prompt("cards", handCards(me->hand),
                   concat({"从 ", target->nickname, " 抽到了「", drawn->name, "」，选择一张手牌反面返还"})));
    return std::nullopt;
  }

  // Step 1: give one card back, possibly the one just drawn.
  PlayerState* target = getPlayer(textField(effect->tempData, "target_id"));
  if (target != nullptr) {
    if (Card* given = takeCard(me->hand, textField(response, "card_uid"))) target->hand.push_back(given);
  }
  return finishEffect();
}

// --- go-home club ----------------------------------------------------------------

bool Engine::effectGoHome(PlayerState& caster) {
  if (harmonyZone.empty() || caster.hand.empty()) return false;
  openEffect(kGoHomeClub, caster, caster.id, kSelectCardFromHand,
             prompt("cards", handCards(caster.hand), "选择一张手牌与调和区交换"));
  return true;
}

MaybeRefusal Engine::respondGoHome(const std::string& /*playerID*/, const util::Json& response) {
  PlayerState* me = caster();
  if (me == nullptr) return finishEffect();
  const std::string_view uid = textField(response, "card_uid");

  if (effect->step == 0) {
    // A card of the caster's hand; it leaves the hand at the swap.
    effect->tempData["hand_card_uid"] = uid;
    util::Json cards = arrayFor(harmonyZone.size());
    for (std::size_t i = 0; i < harmonyZone.size(); ++i) {
      cards.push_back(
          SortedObject().add("index", static_cast<std::int64_t>(i)).add("uid", harmonyZone[i]->uid).take());
    }
    askNext(1, me->id, kSelectHarmonyCard,
            prompt("cards", util::listOrNull(std::move(cards)), "选择调和区的一张牌"));
    return std::nullopt;
  }

  // Step 1: the swap. Both cards leave their places before either arrives,
  // so the given card ends up last in the harmony zone; each half happens
  // only when its card is found.
  Card* given = takeCard(me->hand, textField(effect->tempData, "hand_card_uid"));
  Card* taken = takeCard(harmonyZone, uid);
  if (given != nullptr) harmonyZone.push_back(given);
  if (taken != nullptr) me->hand.push_back(taken);
  return finishEffect();
}

// --- class monitor ------------------------------------------------------------------

bool Engine::effectClassMonitor(PlayerState& caster) {
  util::Json targets = arrayFor(players.size());
  for (const auto& p : players) {
    if (holdsCards(p)) targets.push_back(playerEntry(p));
  }
  if (targets.size() < 2) return false;
  openEffect(kClassMonitor, caster, caster.id, kSelectPlayer,
             prompt("targets", std::move(targets), "选择换牌的第一名玩家（可以是自己）"));
  return true;
}

MaybeRefusal Engine::respondClassMonitor(const std::string& /*playerID*/, const util::Json& response) {
  EffectState& e = *effect;
  switch (e.step) {
    case 0: {
      // The first player may be the caster; it must be someone who can give a card.
      const PlayerState* a = getPlayer(textField(response, "player_id"));
      if (a == nullptr || !holdsCards(*a)) return Refusal::InvalidTarget;
      e.tempData["player_a_id"] = a->id;
      util::Json targets = arrayFor(players.size());
      for (const auto& p : players) {
        if (holdsCards(p) && p.id != a->id) targets.push_back(playerEntry(p));
      }
      askNext(1, e.waitingFor, kSelectPlayer,
              prompt("targets", util::listOrNull(std::move(targets)), "选择换牌的第二名玩家"));
      return std::nullopt;
    }
    case 1: {
      const PlayerState* a = getPlayer(textField(e.tempData, "player_a_id"));
      const PlayerState* b = getPlayer(textField(response, "player_id"));
      if (b == nullptr || b == a || !holdsCards(*b)) return Refusal::InvalidTarget;
      if (a == nullptr) return finishEffect();  // cannot happen: step 0 checked the seat
      e.tempData["player_b_id"] = b->id;
      askNext(2, a->id, kSelectCardFromHand,
              prompt("cards", handCards(a->hand), concat({a->nickname, "：选择一张手牌交给对方"})));
      return std::nullopt;
    }
    case 2: {
      const PlayerState* a = getPlayer(textField(e.tempData, "player_a_id"));
      const PlayerState* b = getPlayer(textField(e.tempData, "player_b_id"));
      if (a == nullptr || b == nullptr) return finishEffect();
      // A card of the first player's hand; it leaves the hand at the swap.
      e.tempData["card_a_uid"] = textField(response, "card_uid");
      askNext(3, b->id, kSelectCardFromHand,
              prompt("cards", handCards(b->hand), concat({b->nickname, "：选择一张手牌交给对方"})));
      return std::nullopt;
    }
    default: {
      PlayerState* a = getPlayer(textField(e.tempData, "player_a_id"));
      PlayerState* b = getPlayer(textField(e.tempData, "player_b_id"));
      if (a == nullptr || b == nullptr) return finishEffect();
      // Neither card is handed over before both have left their hands.
      Card* fromA = takeCard(a->hand, textField(e.tempData, "card_a_uid"));
      Card* fromB = takeCard(b->hand, textField(response, "card_uid"));
      if (fromA != nullptr) b->hand.push_back(fromA);
      if (fromB != nullptr) a->hand.push_back(fromB);
      return finishEffect();
    }
  }
}

// --- accomplice -------------------------------------------------------------------------

bool Engine::effectAccomplice(PlayerState& caster) {
  // Every challenge zone counts, exited players' included.
  std::size_t placed = 0;
  for (const auto& p : players) placed += p.challengeZone.size();
  if (placed == 0) return false;
  util::Json cards = arrayFor(placed);
  for (const auto& p : players) {
    for (const Card* c : p.challengeZone) cards.push_back(challengeCardEntry(*c, p.id));
  }
  openEffect(kAccomplice, caster, caster.id, kSelectChallengeCard,
             prompt("cards", std::move(cards), "选择一张质疑区的牌"));
  return true;
}

MaybeRefusal Engine::respondAccomplice(const std::string& /*playerID*/, const util::Json& response) {
  EffectState& e = *effect;
  if (e.step == 0) {
    // An offered challenge card and the zone it lies in.
    const std::string_view ownerID = textField(response, "owner_id");
    e.tempData["challenge_uid"] = textField(response, "card_uid");
    e.tempData["challenge_owner"] = ownerID;
    util::Json targets = arrayFor(players.size());
    for (const auto& p : players) {
      if (p.id != ownerID) targets.push_back(playerEntry(p));
    }
    askNext(1, e.waitingFor, kSelectPlayer,
            prompt("targets", util::listOrNull(std::move(targets)), "选择转移到哪个玩家面前"));
    return std::nullopt;
  }

  // Step 1: any seat may receive it, the caster and exited players too; the
  // card keeps who placed it.
  PlayerState* owner = getPlayer(textField(e.tempData, "challenge_owner"));
  PlayerState* receiver = getPlayer(textField(response, "player_id"));
  if (owner != nullptr && receiver != nullptr) {
    if (Card* c = takeCard(owner->challengeZone, textField(e.tempData, "challenge_uid"))) {
      receiver->challengeZone.push_back(c);
    }
  }
  return finishEffect();
}

}  // namespace quorlane::game
