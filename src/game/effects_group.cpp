// Cards that ask players other than the caster: the newspaper club (every
// active player passes a hand card to the next one, all at once) and the
// honor student (the culprit's holder must show a tongue, the alien's
// holder may fake one, and the caster sees who did).

#include <string>
#include <utility>
#include <vector>

#include "game/engine.hpp"

namespace quorlane::game {

namespace {

// One pass of the newspaper club, decided once every answer is in.
struct PassInfo {
  std::size_t from;  // index into the active players
  Card* card;
};

util::Json culpritQuestion() {
  return {
      {"message", "有人使用了优等生！你是犯人，必须吐出舌头。"},
      {"options", {{{"value", "long"}, {"label", "吐长舌头"}}, {{"value", "short"}, {"label", "吐短舌头"}}}}};
}

util::Json alienQuestion() {
  return {{"message", "有人使用了优等生！你是外星人，是否要装作犯人吐舌头？"},
          {"options",
           {{{"value", "long"}, {"label", "吐长舌头"}},
            {{"value", "short"}, {"label", "吐短舌头"}},
            {{"value", "none"}, {"label", "不吐舌头"}}}}};
}

// A holder is asked only while seated and still in play.
bool askable(const Engine& engine, const std::string& id) {
  const PlayerState* p = id.empty() ? nullptr : engine.getPlayer(id);
  return p != nullptr && !p->isExited;
}

}  // namespace

// --- newspaper club -------------------------------------------------------------

bool Engine::effectNewspaper(PlayerState& caster) {
  // With nobody holding a card there is nobody to ask, and an effect that
  // waits for no one would never end.
  if (getActivePlayers().empty()) return false;
  // No card list: each player picks from the hand in their own view.
  openEffect(kNewspaperClub, caster, "", kAllSelectCard, {{"message", "选择一张手牌传给左手边的玩家"}});
  return true;
}

MaybeRefusal Engine::respondNewspaper(const std::string& playerID, const util::Json& response) {
  // Each answer names a card of the answering active player's own hand; a
  // later one replaces an earlier one of the same player.
  effect->pendingResponses[playerID] = util::str(response, "card_uid");

  std::vector<PlayerState*> active = getActivePlayers();
  for (const PlayerState* p : active) {
    if (!effect->pendingResponses.contains(p->id)) return std::nullopt;
  }

  // Every card leaves its giver before any is given, so each hand keeps its
  // size and nobody passes on a card just received.
  std::vector<PassInfo> passes;
  for (std::size_t i = 0; i < active.size(); ++i) {
    const std::string answered = util::str(effect->pendingResponses, active[i]->id);
    if (Card* c = findCard(active[i]->hand, answered)) passes.push_back({i, c});
  }
  for (const auto& pass : passes) takeCard(active[pass.from]->hand, pass.card->uid);
  for (const auto& pass : passes) active[(pass.from + 1) % active.size()]->hand.push_back(pass.card);
  return finishEffect();
}

// --- honor student ------------------------------------------------------------------

bool Engine::effectHonorStudent(PlayerState& caster) {
  // The last holder in seat order wins; one player may hold both cards.
  std::string culpritHolder, alienHolder;
  for (const auto& p : players) {
    if (p.id == caster.id) continue;
    if (hasCardOfType(p.hand, kCulprit)) culpritHolder = p.id;
    if (hasCardOfType(p.hand, kAlien)) alienHolder = p.id;
  }
  EffectState& e =
      openEffect(kHonorStudent, caster, caster.id, kViewCards, {{"message", "优等生效果：没有人吐舌头"}});
  e.step = kHonorResultStep;
  e.tempData = {{"culprit_holder", culpritHolder}, {"alien_holder", alienHolder}};

  if (askable(*this, culpritHolder)) {
    askNext(0, culpritHolder, kSelectOption, culpritQuestion());
  } else if (askable(*this, alienHolder)) {
    askNext(1, alienHolder, kSelectOption, alienQuestion());
  }
  return true;
}

MaybeRefusal Engine::respondHonorStudent(const std::string& /*playerID*/, const util::Json& response) {
  EffectState& e = *effect;
  if (e.step == kHonorResultStep) return finishEffect();

  // The tongue is one of the options offered; only the alien is offered
  // "none", which declines.
  const std::string tongue = util::str(response, "value");
  const char* holderKey = e.step == 0 ? "culprit_holder" : "alien_holder";
  const PlayerState* holder = getPlayer(util::str(e.tempData, holderKey));
  util::Json entry = {{"nickname", holder ? holder->nickname : ""}, {"tongue", tongue}};

  if (e.step == 0) {
    e.tempData["tongues"] = util::Json::array({std::move(entry)});
    const std::string alien = util::str(e.tempData, "alien_holder");
    if (askable(*this, alien)) {
      askNext(1, alien, kSelectOption, alienQuestion());
      return std::nullopt;
    }
  } else if (tongue != "none") {
    if (!e.tempData.contains("tongues") || !e.tempData["tongues"].is_array()) {
      e.tempData["tongues"] = util::Json::array();
    }
    e.tempData["tongues"].push_back(std::move(entry));
  }
  showHonorResult();
  return std::nullopt;
}

void Engine::showHonorResult() {
  EffectState& e = *effect;
  util::Json tongues = e.tempData.contains("tongues") ? e.tempData["tongues"] : util::Json::array();
  std::string message = "优等生效果：" + std::to_string(tongues.size()) + "人吐了舌头\n";
  for (const auto& t : tongues) {
    message += "  • " + util::str(t, "nickname") + " — " +
               (util::str(t, "tongue") == "short" ? "短舌头" : "长舌头") + "\n";
  }
  askNext(kHonorResultStep, e.casterID, kViewCards,
          {{"message", std::move(message)}, {"tongues", util::listOrNull(std::move(tongues))}});
}

}  // namespace quorlane::game
