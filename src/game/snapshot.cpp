#include "game/snapshot.hpp"

#include <utility>

#include "game/sorted_object.hpp"
#include "util/json_writer.hpp"

namespace quorlane::game {

namespace {

using util::Json;
using util::JsonWriter;
using util::listOrNull;
using util::writeListOrNull;

constexpr const char* kWaitingMessage = "等待效果结算中...";

// A viewer without a seat holds no cards and has none in front of them.
const CardList kNoCards;
const CardList& handOf(const PlayerState* viewer) { return viewer != nullptr ? viewer->hand : kNoCards; }
const CardList& challengeZoneOf(const PlayerState* viewer) {
  return viewer != nullptr ? viewer->challengeZone : kNoCards;
}

// Nobody's turn (before the deal, after the end) reads as "".
const std::string& currentTurnID(const Engine& engine) {
  static const std::string kNobody;
  const PlayerState* current = engine.currentPlayer();
  return current != nullptr ? current->id : kNobody;
}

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
  block.add("active", true).add("card_type", effect.cardTypeID).add("caster_id", effect.casterID);
  if (engine.effectNeedsResponseFrom(viewerID)) {
    block.add("choice_data", effect.choiceData)
        .add("choice_type", effect.choiceType)
        .add("needs_response", true);
  } else {
    block.add("needs_response", false).add("waiting_message", kWaitingMessage);
  }
  return block.take();
}

// The same view written straight to the wire, part for part as above, each
// object's keys in the sorted order the encoder gives them.

void writeFaceUpList(JsonWriter& w, const CardList& cards) {
  writeListOrNull(w, cards, [&](const Card* c) {
    w.beginObject()
        .key("mp")
        .int64(c->mp)
        .key("name")
        .string(c->name)
        .key("type_id")
        .string(c->typeID)
        .key("uid")
        .string(c->uid)
        .endObject();
  });
}

void writeSeatEntry(JsonWriter& w, const PlayerState& p) {
  w.beginObject()
      .key("challenge_zone_count")
      .int64(static_cast<std::int64_t>(p.challengeZone.size()))
      .key("hand_card_count")
      .int64(static_cast<std::int64_t>(p.hand.size()))
      .key("is_bot")
      .boolean(p.isBot)
      .key("is_exited")
      .boolean(p.isExited)
      .key("nickname")
      .string(p.nickname)
      .key("player_id")
      .string(p.id)
      .key("skill_zone");
  writeFaceUpList(w, p.skillZone);
  w.endObject();
}

void writeChallengeZoneList(JsonWriter& w, const CardList& cards) {
  writeListOrNull(w, cards, [&](const Card* c) {
    w.beginObject().key("placed_by").string(c->placedByNick).key("uid").string(c->uid).endObject();
  });
}

void writeHarmonyZoneList(JsonWriter& w, const CardList& cards) {
  std::int64_t order = 0;
  writeListOrNull(w, cards, [&](const Card* c) {
    w.beginObject()
        .key("face_up")
        .boolean(false)
        .key("order")
        .int64(++order)
        .key("uid")
        .string(c->uid)
        .endObject();
  });
}

void writeEffectBlock(JsonWriter& w, const Engine& engine, const std::string& viewerID) {
  const EffectState& effect = *engine.effect;
  w.beginObject()
      .key("active")
      .boolean(true)
      .key("card_type")
      .string(effect.cardTypeID)
      .key("caster_id")
      .string(effect.casterID);
  if (engine.effectNeedsResponseFrom(viewerID)) {
    w.key("choice_data")
        .value(effect.choiceData)
        .key("choice_type")
        .string(effect.choiceType)
        .key("needs_response")
        .boolean(true);
  } else {
    w.key("needs_response").boolean(false).key("waiting_message").string(kWaitingMessage);
  }
  w.endObject();
}

void writeSnapshot(JsonWriter& w, const Engine& engine, const std::string& viewerID) {
  const PlayerState* viewer = engine.getPlayer(viewerID);
  w.beginObject().key("current_turn").string(currentTurnID(engine));
  if (engine.isEffectResolving()) writeEffectBlock(w.key("effect"), engine, viewerID);
  writeFaceUpList(w.key("hand_cards"), handOf(viewer));
  w.key("harmony_target").int64(engine.harmonyTarget);
  writeHarmonyZoneList(w.key("harmony_zone"), engine.harmonyZone);
  writeChallengeZoneList(w.key("my_challenge_zone"), challengeZoneOf(viewer));
  w.key("phase").string(wireName(engine.phase));
  writeListOrNull(w.key("players"), engine.players, [&](const PlayerState& p) { writeSeatEntry(w, p); });
  w.key("round_num")
      .int64(engine.roundNum)
      .key("turn_id")
      .int64(engine.turnID)
      .key("turn_phase")
      .string(wireName(engine.turnPhase))
      .key("your_player_id")
      .string(viewerID)
      .endObject();
}

// Room for a usual view, so that it is written without the buffer growing
// on the way: a seat row is about 150 bytes, a card shown anywhere at most
// about 80 (most lie face down in a hand and take none). Long nicknames or a
// large open choice grow the buffer; the message stays exact either way.
std::size_t usualViewBytes(const Engine& engine) {
  constexpr std::size_t kFixed = 384, kPerSeat = 160, kPerCard = 64;
  return kFixed + kPerSeat * engine.players.size() + kPerCard * engine.cards.size();
}

}  // namespace

Json snapshot(const Engine& engine, const std::string& viewerID) {
  const PlayerState* viewer = engine.getPlayer(viewerID);
  Json players = Json::array();
  for (const PlayerState& p : engine.players) players.push_back(seatEntry(p));

  SortedObject view;
  view.add("current_turn", currentTurnID(engine));
  if (engine.isEffectResolving()) view.add("effect", effectBlock(engine, viewerID));
  return view.add("hand_cards", faceUpList(handOf(viewer)))
      .add("harmony_target", engine.harmonyTarget)
      .add("harmony_zone", harmonyZoneList(engine.harmonyZone))
      .add("my_challenge_zone", challengeZoneList(challengeZoneOf(viewer)))
      .add("phase", wireName(engine.phase))
      .add("players", listOrNull(std::move(players)))
      .add("round_num", engine.roundNum)
      .add("turn_id", engine.turnID)
      .add("turn_phase", wireName(engine.turnPhase))
      .add("your_player_id", viewerID)
      .take();
}

std::string snapshotMessage(const Engine& engine, const std::string& viewerID) {
  JsonWriter w(usualViewBytes(engine));
  w.beginObject().key("payload");
  writeSnapshot(w, engine, viewerID);
  w.key("type").string("state_snapshot").endObject();
  return w.take();
}

}  // namespace quorlane::game
