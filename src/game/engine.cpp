#include "game/engine.hpp"

#include <algorithm>
#include <cstdio>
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

Engine::Engine(std::optional<std::uint64_t> seed)
    : rng(seed ? util::Rng(*seed) : util::clockSeededRng()) {
  if (seed) deckSeed_ = deckSeedFrom(*seed);
}

std::unique_ptr<Engine> NewEngine(const std::vector<std::string>& playerIDs,
                                  const std::vector<std::string>& nicknames,
                                  const std::vector<bool>& botFlags, std::int64_t /*playerCount*/,
                                  std::optional<std::uint64_t> seed) {
  auto engine = std::make_unique<Engine>(seed);
  engine->Players.reserve(playerIDs.size());
  for (std::size_t i = 0; i < playerIDs.size(); ++i) {
    PlayerState p;
    p.ID = playerIDs[i];
    if (i < nicknames.size()) p.Nickname = nicknames[i];
    if (i < botFlags.size()) p.IsBot = botFlags[i];
    engine->Players.push_back(std::move(p));
  }
  return engine;
}

void Engine::Deal() {
  Deck deck = BuildDeck(static_cast<std::int64_t>(Players.size()), deckSeed_);
  Setting = deck.Setting;
  HarmonyTarget = Setting.HarmonyTarget;

  if (!Players.empty()) {
    for (std::size_t i = 0; i < deck.Cards.size(); ++i) {
      Players[i % Players.size()].Hand.push_back(deck.Cards[i].get());
    }
  }
  for (auto& card : deck.Cards) Cards.push_back(std::move(card));

  CurrentTurn = findStartingPlayer();
  Phase = std::string(kPhasePlaying);
  TurnPhase = std::string(kTurnSelectCard);
  RoundNum = 1;
  TurnID = 0;
  startTurn();
}

std::int64_t Engine::findStartingPlayer() {
  for (std::size_t i = 0; i < Players.size(); ++i) {
    if (hasCardOfType(Players[i].Hand, kStudentCouncilPresident)) return static_cast<std::int64_t>(i);
  }
  if (Players.empty()) return 0;
  return static_cast<std::int64_t>(util::randomIndex(rng, Players.size()));
}

void Engine::startTurn() {
  // A turn that cannot be played ends at once and play moves on. This is a
  // loop rather than a call back through finishTurn so that a run of such
  // seats costs no stack; every pass puts one seat out of play, so it stops
  // within one round.
  for (;;) {
    ++TurnID;
    if (const PlayerState* p = CurrentPlayer(); p != nullptr && !p->IsBotLike()) {
      char round[32];
      std::snprintf(round, sizeof round, "%lld", static_cast<long long>(RoundNum));
      log("轮到 " + p->Nickname + " 的回合 (第" + round + "轮)");
    }
    if (CheckInfectedEffect()) {
      TurnPhase = std::string(kTurnEffectResolving);
      return;
    }
    if (beginSelection() || !moveToNextTurn()) return;
  }
}

bool Engine::beginSelection() {
  TurnPhase = std::string(kTurnSelectCard);
  PlayerState* p = CurrentPlayer();
  if (p == nullptr) return true;
  if (std::any_of(p->Hand.begin(), p->Hand.end(), [](const Card* c) { return !IsUnusable(c->TypeID); })) {
    return true;
  }
  // Nothing in hand could be selected, and nobody else may act until this
  // turn ends: it ends as if the player had finished it. A hand of several
  // unusable cards leaves play too, since it could never be played.
  leavePlay(*p);
  return false;
}

util::MaybeError Engine::SelectCard(const std::string& playerID, const std::string& cardUID) {
  if (Phase != kPhasePlaying || TurnPhase != kTurnSelectCard) {
    return util::makeError("cannot select card now");
  }
  PlayerState* p = CurrentPlayer();
  if (p == nullptr || p->ID != playerID) return util::makeError("not your turn");
  Card* card = findCard(p->Hand, cardUID);
  if (card == nullptr) return util::makeError("card not in hand");
  if (IsUnusable(card->TypeID)) return util::makeError("「" + card->Name + "」无法被使用");
  SelectedCard = card;
  SelectedBy = playerID;
  TurnPhase = std::string(kTurnSelectAction);
  return std::nullopt;
}

util::MaybeError Engine::ConfirmAction(const std::string& playerID, const std::string& action,
                                       const std::string& targetPlayerID) {
  if (Phase != kPhasePlaying) return util::makeError("not playing");
  PlayerState* p = CurrentPlayer();
  if (p == nullptr || p->ID != playerID) return util::makeError("not your turn");
  // A selection that is no longer in the hand cannot be used: moving it
  // would put one card in two places.
  if (SelectedCard == nullptr || findCard(p->Hand, SelectedCard->UID) != SelectedCard) {
    return util::makeError("no card selected");
  }
  if (action == kActionSkill) {
    doSkill(*p);
  } else if (action == kActionHarmony) {
    doHarmony(*p);
  } else if (action == kActionChallenge) {
    if (TurnPhase == kTurnSelectAction && targetPlayerID.empty()) {
      TurnPhase = std::string(kTurnSelectTarget);
      return std::nullopt;
    }
    return doChallenge(*p, targetPlayerID);
  } else {
    return util::makeError("unknown action");
  }
  return std::nullopt;
}

void Engine::doSkill(PlayerState& p) {
  Card* card = SelectedCard;
  removeFromHand(p, card->UID);
  p.SkillZone.push_back(card);
  log(p.Nickname + " 使用了特技「" + card->Name + "」");
  clearSelection();
  if (triggerEffect(p, *card)) {
    TurnPhase = std::string(kTurnEffectResolving);
  } else {
    finishTurn(p);
  }
}

void Engine::doHarmony(PlayerState& p) {
  Card* card = SelectedCard;
  removeFromHand(p, card->UID);
  HarmonyZone.push_back(card);
  log(p.Nickname + " 将一张牌放入了调和区");
  clearSelection();
  finishTurn(p);
}

util::MaybeError Engine::doChallenge(PlayerState& p, const std::string& targetID) {
  if (targetID.empty() || targetID == p.ID) return util::makeError("invalid challenge target");
  PlayerState* target = GetPlayer(targetID);
  if (target == nullptr) return util::makeError("target not found");
  Card* card = SelectedCard;
  removeFromHand(p, card->UID);
  card->PlacedBy = p.ID;
  card->PlacedByNick = p.Nickname;
  target->ChallengeZone.push_back(card);
  log(p.Nickname + " 质疑了 " + target->Nickname);
  clearSelection();
  finishTurn(p);
  return std::nullopt;
}

void Engine::finishTurn(PlayerState& p) {
  // Only the acting player is judged: a hand that shrank in someone else's
  // turn is judged at the end of its owner's next turn.
  if (p.Hand.size() <= 1) leavePlay(p);
  if (moveToNextTurn()) startTurn();
}

void Engine::leavePlay(PlayerState& p) {
  p.IsExited = true;
  log(p.Nickname + " 暂时退出了游戏");
}

bool Engine::moveToNextTurn() {
  if (allExited()) {
    Phase = std::string(kPhaseAllExited);
    TurnPhase.clear();
    return false;
  }
  advanceTurn();
  return true;
}

void Engine::advanceTurn() {
  const auto n = static_cast<std::int64_t>(Players.size());
  const std::int64_t old = CurrentTurn;
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t next = ((old + 1 + i) % n + n) % n;
    if (Players[static_cast<std::size_t>(next)].IsExited) continue;
    CurrentTurn = next;
    // A round ends whenever play wraps past the last seat, wherever the
    // match started.
    if (next <= old) ++RoundNum;
    return;
  }
}

bool Engine::allExited() const {
  return std::all_of(Players.begin(), Players.end(), [](const PlayerState& p) { return p.IsExited; });
}

void Engine::removeFromHand(PlayerState& p, std::string_view uid) { takeCard(p.Hand, uid); }

void Engine::clearSelection() {
  SelectedCard = nullptr;
  SelectedBy.clear();
}

PlayerState* Engine::CurrentPlayer() {
  if (CurrentTurn < 0 || CurrentTurn >= static_cast<std::int64_t>(Players.size())) return nullptr;
  return &Players[static_cast<std::size_t>(CurrentTurn)];
}

const PlayerState* Engine::CurrentPlayer() const {
  return const_cast<Engine*>(this)->CurrentPlayer();
}

PlayerState* Engine::GetPlayer(std::string_view id) {
  for (auto& p : Players) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

const PlayerState* Engine::GetPlayer(std::string_view id) const {
  return const_cast<Engine*>(this)->GetPlayer(id);
}

std::vector<std::string> Engine::FlushLogs() { return std::exchange(ActionLogs, {}); }

void Engine::SetBotControlled(const std::string& playerID, bool v) {
  if (PlayerState* p = GetPlayer(playerID)) p->BotControlled = v;
}

void Engine::log(std::string msg) { ActionLogs.push_back(std::move(msg)); }

std::vector<PlayerState*> Engine::getActivePlayers() {
  std::vector<PlayerState*> active;
  for (auto& p : Players) {
    if (!p.IsExited && !p.Hand.empty()) active.push_back(&p);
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

void Engine::UpdatePlayerID(const std::string& oldID, const std::string& newID) {
  PlayerState* seat = GetPlayer(oldID);
  if (seat == nullptr || oldID == newID) return;
  seat->ID = newID;

  if (SelectedBy == oldID) SelectedBy = newID;
  for (auto& card : Cards) {
    if (card->PlacedBy == oldID) card->PlacedBy = newID;
  }

  if (!Effect) return;
  EffectState& e = *Effect;
  if (e.CasterID == oldID) e.CasterID = newID;
  if (e.WaitingFor == oldID) e.WaitingFor = newID;
  if (e.PendingResponses.is_object() && e.PendingResponses.contains(oldID)) {
    e.PendingResponses[newID] = std::move(e.PendingResponses[oldID]);
    e.PendingResponses.erase(oldID);
  }
  if (e.TempData.is_object()) {
    for (auto key : kTempPlayerKeys) {
      auto it = e.TempData.find(key);
      if (it != e.TempData.end() && *it == oldID) *it = newID;
    }
  }
  renameInChoice(e.ChoiceData, oldID, newID);
}

}  // namespace quorlane::game
