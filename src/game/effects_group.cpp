// Cards that ask players other than the caster: the newspaper club (every
// active player passes a hand card to the next one, all at once) and the
// honor student (the culprit's holder must show a tongue, the alien's
// holder may fake one, and the caster sees who did).

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "game/engine.hpp"
#include "game/sorted_object.hpp"

namespace quorlane::game {

namespace {

// One pass of the newspaper club, decided once every answer is in.
struct PassInfo {
  std::size_t from;  // index into the active players
  Card* card;
};

util::Json option(std::string_view value, std::string_view label) {
  return SortedObject().add("label", label).add("value", value).take();
}

// The two questions never change: each is built once, and every prompt
// gets a copy.
const util::Json& culpritQuestion() {
  static const util::Json kQuestion = [] {
    util::Json options = arrayFor(2);
    options.push_back(option("long", "吐长舌头"));
    options.push_back(option("short", "吐短舌头"));
    return prompt("options", std::move(options), "有人使用了优等生！你是犯人，必须吐出舌头。");
  }();
  return kQuestion;
}

const util::Json& alienQuestion() {
  static const util::Json kQuestion = [] {
    util::Json options = arrayFor(3);
    options.push_back(option("long", "吐长舌头"));
    options.push_back(option("short", "吐短舌头"));
    options.push_back(option("none", "不吐舌头"));
    return prompt("options", std::move(options), "有人使用了优等生！你是外星人，是否要装作犯人吐舌头？");
  }();
  return kQuestion;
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
  if (std::none_of(players.begin(), players.end(),
                   [](const PlayerState& p) { return !p.isExited && !p.hand.empty(); })) {
    return false;
  }
  // No card list: each player picks from the hand in their own view.
  openEffect(kNewspaperClub, caster, "", kAllSelectCard, prompt("选择一张手牌传给左手边的玩家"));
  return true;
}

MaybeRefusal Engine::respondNewspaper(const std::string& playerID, const util::Json& response) {
  // Each answer names a card of the answering active player's own hand; a
  // later one replaces an earlier one of the same player.
  effect->pendingResponses[playerID] = textField(response, "card_uid");

  std::vector<PlayerState*> active = getActivePlayers();
  for (const PlayerState* p : active) {
    if (!effect->pendingResponses.contains(p->id)) return std::nullopt;
  }

  // Every card leaves its giver before any is given, so each hand keeps its
  // size and nobody passes on a card just received.
  std::vector<PassInfo> passes;
  for (std::size_t i = 0; i < active.size(); ++i) {
    const std::string_view answered = textField(effect->pendingResponses, active[i]->id);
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
  // The culprit's holder is asked first, then the alien's; with neither to
  // ask, the caster sees at once that nobody showed a tongue.
  EffectState* e = nullptr;
  if (askable(*this, culpritHolder)) {
    e = &openEffect(kHonorStudent, caster, culpritHolder, kSelectOption, culpritQuestion());
    e->step = 0;
  } else if (askable(*this, alienHolder)) {
    e = &openEffect(kHonorStudent, caster, alienHolder, kSelectOption, alienQuestion());
    e->step = 1;
  } else {
    e = &openEffect(kHonorStudent, caster, caster.id, kViewCards, prompt("优等生效果：没有人吐舌头"));
    e->step = kHonorResultStep;
  }
  e->tempData["alien_holder"] = std::move(alienHolder);
  e->tempData["culprit_holder"] = std::move(culpritHolder);
  return true;
}

MaybeRefusal Engine::respondHonorStudent(const std::string& /*playerID*/, const util::Json& response) {
  EffectState& e = *effect;
  if (e.step == kHonorResultStep) return finishEffect();

  // The tongue is one of the options offered; only the alien is offered
  // "none", which declines.
  const std::string_view tongue = textField(response, "value");
  const char* holderKey = e.step == 0 ? "culprit_holder" : "alien_holder";
  const PlayerState* holder = getPlayer(textField(e.tempData, holderKey));
  util::Json entry = SortedObject()
                         .add("nickname", holder ? std::string_view(holder->nickname) : "")
                         .add("tongue", tongue)
                         .take();

  if (e.step == 0) {
    util::Json& tongues = e.tempData["tongues"];
    tongues = arrayFor(2);
    tongues.push_back(std::move(entry));
    const std::string alien(textField(e.tempData, "alien_holder"));
    if (askable(*this, alien)) {
      askNext(1, alien, kSelectOption, alienQuestion());
      return std::nullopt;
    }
  } else if (tongue != "none") {
    util::Json& tongues = e.tempData["tongues"];
    if (!tongues.is_array()) tongues = util::Json::array();
    tongues.push_back(std::move(entry));
  }
  showHonorResult();
  return std::nullopt;
}

void Engine::showHonorResult() {
  EffectState& e = *effect;
  auto stored = e.tempData.find("tongues");
  util::Json tongues = stored != e.tempData.end() ? *stored : util::Json::array();
  std::string message = concat({"优等生效果：", std::to_string(tongues.size()), "人吐了舌头\n"});
  for (const auto& t : tongues) {
    message.append("  • ")
        .append(textField(t, "nickname"))
        .append(" — ")
        .append(textField(t, "tongue") == "short" ? "短舌头" : "长舌头")
        .append("\n");
  }
  askNext(kHonorResultStep, e.casterID, kViewCards,
          prompt("tongues", util::listOrNull(std::move(tongues)), message));
}

}  // namespace quorlane::game
