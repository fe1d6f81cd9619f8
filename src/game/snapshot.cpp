#include "game/snapshot.hpp"

namespace quorlane::game {

namespace {

using util::Json;
using util::listOrNull;

constexpr const char* kWaitingMessage = "等待效果结算中...";

// A card whose face the viewer may see: their own hand, or any skill zone.
Json faceUpEntry(const Card& c) {
  return Json{{"uid", c.UID}, {"type_id", c.TypeID}, {"name", c.Name}, {"mp", c.MP}};
}

Json faceUpList(const CardList& cards) {
  Json list = Json::array();
  for (const Card* c : cards) list.push_back(faceUpEntry(*c));
  return listOrNull(std::move(list));
}

// Everybody else's hand is a count, never its cards.
Json seatEntry(const PlayerState& p) {
  return Json{{"player_id", p.ID},
              {"nickname", p.Nickname},
              {"is_bot", p.IsBot},
              {"is_exited", p.IsExited},
              {"hand_card_count", static_cast<std::int64_t>(p.Hand.size())},
              {"challenge_zone_count", static_cast<std::int64_t>(p.ChallengeZone.size())},
              {"skill_zone", faceUpList(p.SkillZone)}};
}

// Cards in front of the viewer show only who put them there, not their face.
Json challengeZoneList(const CardList& cards) {
  Json list = Json::array();
  for (const Card* c : cards) list.push_back(Json{{"uid", c->UID}, {"placed_by", c->PlacedByNick}});
  return listOrNull(std::move(list));
}

// The harmony zone stays face down for everybody until settlement.
Json harmonyZoneList(const CardList& cards) {
  Json list = Json::array();
  std::int64_t order = 0;
  for (const Card* c : cards) {
    list.push_back(Json{{"uid", c->UID}, {"face_up", false}, {"order", ++order}});
  }
  return listOrNull(std::move(list));
}

// What a choice reveals reaches only a player whose answer is awaited.
Json effectBlock(const Engine& engine, const std::string& viewerID) {
  const EffectState& effect = *engine.Effect;
  Json block{{"active", true}, {"card_type", effect.CardTypeID}, {"caster_id", effect.CasterID}};
  if (engine.EffectNeedsResponseFrom(viewerID)) {
    block["needs_response"] = true;
    block["choice_type"] = effect.ChoiceType;
    block["choice_data"] = effect.ChoiceData;
  } else {
    block["needs_response"] = false;
    block["waiting_message"] = kWaitingMessage;
  }
  return block;
}

}  // namespace

Json Snapshot(const Engine& engine, const std::string& viewerID) {
  const PlayerState* current = engine.CurrentPlayer();
  Json players = Json::array();
  for (const PlayerState& p : engine.Players) players.push_back(seatEntry(p));

  const PlayerState* viewer = engine.GetPlayer(viewerID);
  Json view{{"phase", engine.Phase},
            {"turn_phase", engine.TurnPhase},
            {"current_turn", current != nullptr ? current->ID : std::string()},
            {"your_player_id", viewerID},
            {"harmony_target", engine.HarmonyTarget},
            {"round_num", engine.RoundNum},
            {"turn_id", engine.TurnID},
            {"players", listOrNull(std::move(players))},
            {"hand_cards", viewer != nullptr ? faceUpList(viewer->Hand) : Json(nullptr)},
            {"my_challenge_zone", viewer != nullptr ? challengeZoneList(viewer->ChallengeZone) : Json(nullptr)},
            {"harmony_zone", harmonyZoneList(engine.HarmonyZone)}};
  if (engine.IsEffectResolving()) view["effect"] = effectBlock(engine, viewerID);
  return view;
}

}  // namespace quorlane::game
