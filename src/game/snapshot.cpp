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
  return SortedObject().add("mp", c.MP).add("name", c.Name).add("type_id", c.TypeID).add("uid", c.UID).take();
}

Json faceUpList(const CardList& cards) {
  Json list = Json::array();
  for (const Card* c : cards) list.push_back(faceUpEntry(*c));
  return listOrNull(std::move(list));
}

// Everybody else's hand is a count, never its cards.
Json seatEntry(const PlayerState& p) {
  return SortedObject()
      .add("challenge_zone_count", static_cast<std::int64_t>(p.ChallengeZone.size()))
      .add("hand_card_count", static_cast<std::int64_t>(p.Hand.size()))
      .add("is_bot", p.IsBot)
      .add("is_exited", p.IsExited)
      .add("nickname", p.Nickname)
      .add("player_id", p.ID)
      .add("skill_zone", faceUpList(p.SkillZone))
      .take();
}

// Cards in front of the viewer show only who put them there, not their face.
Json challengeZoneList(const CardList& cards) {
  Json list = Json::array();
  for (const Card* c : cards) list.push_back(SortedObject().add("placed_by", c->PlacedByNick).add("uid", c->UID).take());
  return listOrNull(std::move(list));
}

// The harmony zone stays face down for everybody until settlement.
Json harmonyZoneList(const CardList& cards) {
  Json list = Json::array();
  std::int64_t order = 0;
  for (const Card* c : cards) {
    list.push_back(SortedObject().add("face_up", false).add("order", ++order).add("uid", c->UID).take());
  }
  return listOrNull(std::move(list));
}

// What a choice reveals reaches only a player whose answer is awaited.
Json effectBlock(const Engine& engine, const std::string& viewerID) {
  const EffectState& effect = *engine.Effect;
  SortedObject block;
  block.add("active", true).add("caster_id", effect.CasterID).add("card_type", effect.CardTypeID);
  if (engine.EffectNeedsResponseFrom(viewerID)) {
    block.add("choice_data", effect.ChoiceData).add("choice_type", effect.ChoiceType).add("needs_response", true);
  } else {
    block.add("needs_response", false).add("waiting_message", kWaitingMessage);
  }
  return block.take();
}

}  // namespace

Json Snapshot(const Engine& engine, const std::string& viewerID) {
  const PlayerState* current = engine.CurrentPlayer();
  const PlayerState* viewer = engine.GetPlayer(viewerID);
  Json players = Json::array();
  for (const PlayerState& p : engine.Players) players.push_back(seatEntry(p));

  SortedObject view;
  view.add("current_turn", current != nullptr ? current->ID : std::string());
  if (engine.IsEffectResolving()) view.add("effect", effectBlock(engine, viewerID));
  return view.add("hand_cards", viewer != nullptr ? faceUpList(viewer->Hand) : Json(nullptr))
      .add("harmony_target", engine.HarmonyTarget)
      .add("harmony_zone", harmonyZoneList(engine.HarmonyZone))
      .add("my_challenge_zone", viewer != nullptr ? challengeZoneList(viewer->ChallengeZone) : Json(nullptr))
      .add("phase", engine.Phase)
      .add("players", listOrNull(std::move(players)))
      .add("round_num", engine.RoundNum)
      .add("turn_id", engine.TurnID)
      .add("turn_phase", engine.TurnPhase)
      .add("your_player_id", viewerID)
      .take();
}

}  // namespace quorlane::game
