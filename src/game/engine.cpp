#include "game/engine.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace quorlane::game {

namespace {

// The deck gets its own generator, independent of the match's. When the
// match is seeded, the deck seed is derived from that seed (a splitmix64
// step) so that one number reproduces the whole match.
std::uint64_t deckSeedFrom(std::uint64_t seed) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

std::string_view wireName(Phase phase) {
  switch (phase) {
    case Phase::Dealing:
      return "dealing";
    case Phase::Playing:
      return "playing";
    case Phase::AllExited:
      return "all_exited";
  }
  return "dealing";
}

std::string_view wireName(TurnPhase turnPhase) {
  switch (turnPhase) {
    case TurnPhase::None:
      return "";
    case TurnPhase::SelectCard:
      return "select_card";
    case TurnPhase::SelectAction:
      return "select_action";
    case TurnPhase::SelectTarget:
      return "select_target";
    case TurnPhase::EffectResolving:
      return "effect_resolving";
  }
  return "";
}

Engine::Engine(std::optional<std::uint64_t> seed) : rng(seed ? util::Rng(*seed) : util::clockSeededRng()) {
  if (seed) deckSeed_ = deckSeedFrom(*seed);
}

std::unique_ptr<Engine> newEngine(const std::vector<std::string>& playerIDs,
                                  const std::vector<std::string>& nicknames,
                                  const std::vector<bool>& botFlags, std::int64_t /*playerCount*/,
                                  std::optional<std::uint64_t> seed) {
  auto engine = std::make_unique<Engine>(seed);
  engine->players.reserve(playerIDs.size());
  for (std::size_t i = 0; i < playerIDs.size(); ++i) {
    PlayerState p;
    p.id = playerIDs[i];
    if (i < nicknames.size()) p.nickname = nicknames[i];
    if (i < botFlags.size()) p.isBot = botFlags[i];
    engine->players.push_back(std::move(p));
  }
  return engine;
}

void Engine::deal() {
  Deck deck = buildDeck(static_cast<std::int64_t>(players.size()), deckSeed_);
  setting = std::move(deck.setting);
  harmonyTarget = setting.harmonyTarget;

  if (!players.empty()) {
    // Room for a card or two received later, so that hands rarely grow.
    const std::size_t handRoom = deck.cards.size() / players.size() + 2;
    for (auto& p : players) p.hand.reserve(handRoom);
    for (std::size_t i = 0; i < deck.cards.size(); ++i) {
      players[i % players.size()].hand.push_back(deck.cards[i].get());
    }
  }
  if (cards.empty()) {
    cards = std::move(deck.cards);
  } else {
    for (auto& card : deck.cards) cards.push_back(std::move(card));
  }
  // Most of the deck ends up there.
  harmonyZone.reserve(cards.size());

  currentTurn = findStartingPlayer();
  phase = Phase::Playing;
  turnPhase = TurnPhase::SelectCard;
  roundNum = 1;
  turnID = 0;
  startTurn();
}

std::int64_t Engine::findStartingPlayer() {
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (hasCardOfType(players[i].hand, kStudentCouncilPresident)) return static_cast<std::int64_t>(i);
  }
  if (players.empty()) return 0;
  return static_cast<std::int64_t>(util::randomIndex(rng, players.size()));
}

void Engine::startTurn() {
  // A turn that cannot be played ends at once and play moves on. This is a
  // loop rather than a call back through finishTurn so that a run of such
  // seats costs no stack; every pass puts one seat out of play, so it stops
  // within one round.
  for (;;) {
    ++turnID;
    if (const PlayerState* p = currentPlayer(); p != nullptr && !p->isBotLike()) {
      log(concat({"轮到 ", p->nickname, " 的回合 (第", std::to_string(roundNum), "轮)"}));
    }
    if (checkInfectedEffect()) {
      turnPhase = TurnPhase::EffectResolving;
      return;
    }
    if (beginSelection() || !moveToNextTurn()) return;
  }
}

bool Engine::beginSelection() {
  turnPhase = TurnPhase::SelectCard;
  PlayerState* p = currentPlayer();
  if (p == nullptr) return true;
  if (std::any_of(p->hand.begin(), p->hand.end(), [](const Card* c) { return !isUnusable(c->typeID); })) {
    return true;
  }
  // Nothing in hand could be selected, and nobody else may act until this
  // turn ends: it ends as if the player had finished it. A hand of several
  // unusable cards leaves play too, since it could never be played.
  leavePlay(*p);
  return false;
}

MaybeRefusal Engine::selectCard(const std::string& playerID, const std::string& cardUID) {
  if (phase != Phase::Playing || turnPhase != TurnPhase::SelectCard) return Refusal::CannotSelectCardNow;
  PlayerState* p = currentPlayer();
  if (p == nullptr || p->id != playerID) return Refusal::NotYourTurn;
  Card* card = findCard(p->hand, cardUID);
  if (card == nullptr) return Refusal::CardNotInHand;
  if (isUnusable(card->typeID)) return EngineRefusal(Refusal::CardUnusable, card->name);
  selectedCard = card;
  selectedBy = playerID;
  turnPhase = TurnPhase::SelectAction;
  return std::nullopt;
}

MaybeRefusal Engine::confirmAction(const std::string& playerID, const std::string& action,
                                   const std::string& targetPlayerID) {
  if (phase != Phase::Playing) return Refusal::NotPlaying;
  PlayerState* p = currentPlayer();
  if (p == nullptr || p->id != playerID) return Refusal::NotYourTurn;
  // A selection that is no longer in the hand cannot be used: moving it
  // would put one card in two places.
  if (selectedCard == nullptr || findCard(p->hand, selectedCard->uid) != selectedCard) {
    return Refusal::NoCardSelected;
  }
  if (action == kActionSkill) {
    doSkill(*p);
  } else if (action == kActionHarmony) {
    doHarmony(*p);
  } else if (action == kActionChallenge) {
    if (turnPhase == TurnPhase::SelectAction && targetPlayerID.empty()) {
      turnPhase = TurnPhase::SelectTarget;
      return std::nullopt;
    }
    return doChallenge(*p, targetPlayerID);
  } else {
    return Refusal::UnknownAction;
  }
  return std::nullopt;
}

void Engine::doSkill(PlayerState& p) {
  Card* card = selectedCard;
  removeFromHand(p, card->uid);
  p.skillZone.push_back(card);
  log(concat({p.nickname, " 使用了特技「", card->name, "」"}));
  clearSelection();
  if (triggerEffect(p, *card)) {
    turnPhase = TurnPhase::EffectResolving;
  } else {
    finishTurn(p);
  }
}

void Engine::doHarmony(PlayerState& p) {
  Card* card = selectedCard;
  removeFromHand(p, card->uid);
  harmonyZone.push_back(card);
  log(concat({p.nickname, " 将一张牌放入了调和区"}));
  clearSelection();
  finishTurn(p);
}

MaybeRefusal Engine::doChallenge(PlayerState& p, const std::string& targetID) {
  if (targetID.empty() || targetID == p.id) return Refusal::InvalidChallengeTarget;
  PlayerState* target = getPlayer(targetID);
  if (target == nullptr) return Refusal::TargetNotFound;
  Card* card = selectedCard;
  removeFromHand(p, card->uid);
  card->placedBy = p.id;
  card->placedByNick = p.nickname;
  target->challengeZone.push_back(card);
  log(concat({p.nickname, " 质疑了 ", target->nickname}));
  clearSelection();
  finishTurn(p);
  return std::nullopt;
}

void Engine::finishTurn(PlayerState& p) {
  // Only the acting player is judged: a hand that shrank in someone else's
  // turn is judged at the end of its owner's next turn.
  if (p.hand.size() <= 1) leavePlay(p);
  if (moveToNextTurn()) startTurn();
}

void Engine::leavePlay(PlayerState& p) {
  p.isExited = true;
  log(concat({p.nickname, " 暂时退出了游戏"}));
}

bool Engine::moveToNextTurn() {
  if (allExited()) {
    phase = Phase::AllExited;
    turnPhase = TurnPhase::None;
    return false;
  }
  advanceTurn();
  return true;
}

void Engine::advanceTurn() {
  const auto n = static_cast<std::int64_t>(players.size());
  const std::int64_t old = currentTurn;
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t next = ((old + 1 + i) % n + n) % n;
    if (players[static_cast<std::size_t>(next)].isExited) continue;
    currentTurn = next;
    // A round ends whenever play wraps past the last seat, wherever the
    // match started.
    if (next <= old) ++roundNum;
    return;
  }
}

bool Engine::allExited() const {
  return std::all_of(players.begin(), players.end(), [](const PlayerState& p) { return p.isExited; });
}

void Engine::removeFromHand(PlayerState& p, std::string_view uid) { takeCard(p.hand, uid); }

void Engine::clearSelection() {
  selectedCard = nullptr;
  selectedBy.clear();
}

PlayerState* Engine::currentPlayer() {
  if (currentTurn < 0 || currentTurn >= static_cast<std::int64_t>(players.size())) return nullptr;
  return &players[static_cast<std::size_t>(currentTurn)];
}

const PlayerState* Engine::currentPlayer() const { return const_cast<Engine*>(this)->currentPlayer(); }

PlayerState* Engine::getPlayer(std::string_view id) {
  for (auto& p : players) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const PlayerState* Engine::getPlayer(std::string_view id) const {
  return const_cast<Engine*>(this)->getPlayer(id);
}

std::vector<std::string> Engine::flushLogs() { return std::exchange(actionLogs, {}); }

void Engine::setBotControlled(const std::string& playerID, bool v) {
  if (PlayerState* p = getPlayer(playerID)) p->botControlled = v;
}

void Engine::log(std::string msg) { actionLogs.push_back(std::move(msg)); }

std::vector<PlayerState*> Engine::getActivePlayers() {
  std::vector<PlayerState*> active;
  for (auto& p : players) {
    if (!p.isExited && !p.hand.empty()) active.push_back(&p);
  }
  return active;
}

}  // namespace quorlane::game

namespace quorlane::game {

namespace {

// Rewrites the player ids inside offered choices ("player_id" of targets,
// "owner_id" of cards) so that a rejoined player can answer from the list.
void renameInChoice(util::Json& value, const std::string& oldID, const std::string& newID) {
  if (value.is_array()) {
    for (auto& item : value) renameInChoice(item, oldID, newID);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, item] : value.items()) {
    if ((key == "player_id" || key == "owner_id") && item == oldID) {
      item = newID;
    } else {
      renameInChoice(item, oldID, newID);
    }
  }
}

}  // namespace

void Engine::updatePlayerID(const std::string& oldID, const std::string& newID) {
  PlayerState* seat = getPlayer(oldID);
  if (seat == nullptr || oldID == newID) return;
  seat->id = newID;

  if (selectedBy == oldID) selectedBy = newID;
  for (auto& card : cards) {
    if (card->placedBy == oldID) card->placedBy = newID;
  }

  if (!effect) return;
  EffectState& e = *effect;
  if (e.casterID == oldID) e.casterID = newID;
  if (e.waitingFor == oldID) e.waitingFor = newID;
  if (e.pendingResponses.is_object() && e.pendingResponses.contains(oldID)) {
    e.pendingResponses[newID] = std::move(e.pendingResponses[oldID]);
    e.pendingResponses.erase(oldID);
  }
  if (e.tempData.is_object()) {
    // Every key any card keeps a player id under; each card's keys are its
    // own, so only the open card's can be present.
    for (const auto& def : allCardDefs()) {
      for (auto key : def.tempPlayerKeys) {
        auto it = e.tempData.find(key);
        if (it != e.tempData.end() && *it == oldID) *it = newID;
      }
    }
  }
  renameInChoice(e.choiceData, oldID, newID);
}

}  // namespace quorlane::game
