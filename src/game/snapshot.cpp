#include "game/snapshot.hpp"

#include <utility>

#include "game/sorted_object.hpp"

namespace quorlane::game {

namespace {

using util::Json;
using util::listOrNull;

constexpr const char* kWaitingMessage = "等待效果结算中...";

// A card whose face the viewer may see: their own hand, or any skill zone.
Json faceUpEntry(const Card& c) {
  return SortedObject().add("mp", c.mp).add("name", c.name).add("type_id", c.typeID).add("uid", c.uid).take();
}

Json faceUpList(const CardList& cards) {
  Json list = Json::array();
  for (const Card* c : cards) list.push_back(faceUpEntry(*c));
  return listOrNull(std::move(list));
}

// Everybody else's hand is a count, never its cards.
Json seatEntry(const PlayerState& p) {
  return SortedObject()
      .add("challenge_zone_count", static_cast<std::int64_t>(p.challengeZone.size()))
      .add("hand_card_count", static_cast<std::int64_t>(p.hand.size()))
      .add("is_bot", p.isBot)
      .add("is_exited", p.isExited)
      .add("nickname", p.nickname)
      .add("player_id", p.id)
      .add("skill_zone", faceUpList(p.skillZone))
      .take();
}

// Cards in front of the viewer show only who put them there, not their face.
Json challengeZoneList(const CardList& cards) {
  Json list = Json::array();
  for (const Card* c : cards)
    list.push_back(SortedObject().add("placed_by", c->placedByNick).add("uid", c->uid).take());
  return listOrNull(std::move(list));
}

// The harmony zone stays face down for everybody until settlement.
Json harmonyZoneList(const CardList& cards) {
  Json list = Json::array();
  std::int64_t order = 0;
  for (const Card* c : cards) {
    list.push_back(SortedObject().add("face_up", false).add("order", ++order).add("uid", c->uid).take());
  }
  return listOrNull(std::move(list));
}

// What a choice reveals reaches only a player whose answer is awaited.
Json effectBlock(const Engine& engine, const std::string& viewerID) {
  const EffectState& effect = *engine.effect;
  SortedObject block;
  block.add("active", true).add("caster_id", effect.casterID).add("card_type", effect.cardTypeID);
  if (engine.effectNeedsResponseFrom(viewerID)) {
    block.add("choice_data", effect.choiceData)
        .add("choice_type", effect.choiceType)
        .add("needs_response", true);
  } else {
    block.add("needs_response", false).add("waiting_message", kWaitingMessage);
  }
  return block.take();
}

}  // namespace

Json snapshot(const Engine& engine, const std::string& viewerID) {
  const PlayerState* current = engine.currentPlayer();
  const PlayerState* viewer = engine.getPlayer(viewerID);
  Json players = Json::array();
  for (const PlayerState& p : engine.players) players.push_back(seatEntry(p));

  SortedObject view;
  view.add("current_turn", current != nullptr ? current->id : std::string());
  if (engine.isEffectResolving()) view.add("effect", effectBlock(engine, viewerID));
  return view.add("hand_cards", viewer != nullptr ? faceUpList(viewer->hand) : Json(nullptr))
      .add("harmony_target", engine.harmonyTarget)
      .add("harmony_zone", harmonyZoneList(engine.harmonyZone))
      .add("my_challenge_zone", viewer != nullptr ? challengeZoneList(viewer->challengeZone) : Json(nullptr))
      .add("phase", wireName(engine.phase))
      .add("players", listOrNull(std::move(players)))
      .add("round_num", engine.roundNum)
      .add("turn_id", engine.turnID)
      .add("turn_phase", wireName(engine.turnPhase))
      .add("your_player_id", viewerID)
      .take();
}

}  // namespace quorlane::game
