#pragma once
// Players that play a match from their own views only, as a client does:
// each seat answers its own turns and prompts from the last state_snapshot
// it was sent, over its own connection to any server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/ws_client.hpp"
#include "util/json.hpp"

namespace quorlane::testing {

// A player's connection and seat during a match, with everything the server
// sent it since the start.
struct Seat {
  Seat(std::string who, WsClient* conn) : name(std::move(who)), ws(conn) {}
  std::string name;
  WsClient* ws;
  std::string id;
  std::vector<std::string> texts;
  util::Json view;                // the latest state_snapshot payload
  std::set<std::string> actedOn;  // the turn steps and prompts already answered
  bool sawEnd = false;
  bool backInRoom = false;  // the room_state that follows game_end
};

// A card of the hand that may be played: anything but the culprit.
inline std::string playableCard(const util::Json& view) {
  for (const auto& card : view["hand_cards"]) {
    if (util::str(card, "type_id") != "culprit") return util::str(card, "uid");
  }
  return {};
}

// An offered answer to the open prompt: always the first choice.
inline util::Json promptAnswer(const util::Json& view) {
  const util::Json& effect = view["effect"];
  const util::Json& data = effect["choice_data"];
  std::string kind = util::str(effect, "choice_type");
  auto first = [&](const char* list) -> util::Json {
    const util::Json& items = data.contains(list) ? data[list] : view["hand_cards"];
    if (!items.is_array() || items.empty()) {
      ADD_FAILURE() << "a prompt that offers nothing: " << effect.dump();
      return util::Json::object();
    }
    return items[0];
  };
  if (kind == "select_player") return {{"player_id", first("targets")["player_id"]}};
  if (kind == "select_challenge_card") {
    util::Json card = first("cards");
    return {{"card_uid", card["uid"]}, {"owner_id", card["owner_id"]}};
  }
  if (kind == "select_card_from_hand" || kind == "select_skill_card" || kind == "select_harmony_card") {
    return {{"card_uid", first("cards")["uid"]}};
  }
  if (kind == "all_select_card") return {{"card_uid", first("hand_cards")["uid"]}};
  if (kind == "select_option") return {{"value", first("options")["value"]}};
  if (kind == "yes_no") return {{"yes", true}};
  return {{"ok", true}};
}

// Sends what the seat's latest view asks of it, once per turn step or
// prompt. Moves rotate over skill, harmony and challenge with the turn
// number, so that effects (and their prompts, answered across instances)
// come up as well.
inline void actOn(Seat& seat) {
  const util::Json& view = seat.view;
  if (!view.is_object()) return;
  std::string turn = std::to_string(util::num(view, "turn_id"));
  const util::Json& effect = view.contains("effect") ? view["effect"] : util::Json();
  std::string key;
  std::string type;
  util::Json payload;
  if (effect.is_object() && util::boolean(effect, "needs_response")) {
    key = "prompt " + turn + " " + effect.dump();
    type = "effect_response";
    payload = promptAnswer(view);
  } else if (util::str(view, "current_turn") != seat.id) {
    return;
  } else if (util::str(view, "turn_phase") == "select_card") {
    key = "select " + turn;
    type = "select_card";
    std::string card = playableCard(view);
    if (card.empty()) ADD_FAILURE() << seat.name << " has nothing to play: " << view.dump();
    payload = {{"card_uid", card}};
  } else if (util::str(view, "turn_phase") == "select_action") {
    key = "confirm " + turn;
    type = "confirm_action";
    switch (util::num(view, "turn_id") % 3) {
      case 0:
        payload = {{"action", "skill"}};
        break;
      case 1:
        payload = {{"action", "harmony"}};
        break;
      default: {
        std::string target;
        for (const auto& p : view["players"]) {
          if (util::str(p, "player_id") != seat.id) {
            target = util::str(p, "player_id");
            break;
          }
        }
        payload = {{"action", "challenge"}, {"target_player_id", target}};
      }
    }
  } else {
    return;
  }
  if (!seat.actedOn.insert(key).second) return;
  seat.ws->send(type, payload);
}

// Plays the match that has just been started in the seats' room to its end,
// each seat answering its own turns and prompts from its own views; fails
// on any error sent to a player. Every message a seat gets from game_start
// to the room_state after game_end is kept in its `texts`.
inline void playToTheEnd(std::vector<Seat*> seats, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto finished = [&] {
    return std::all_of(seats.begin(), seats.end(), [](const Seat* s) { return s->backInRoom; });
  };
  while (!finished()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string where;
      for (const Seat* s : seats) where += "\n" + s->name + " (" + s->id + "): " + s->view.dump();
      FAIL() << "the match did not end in time; the last views:" << where;
    }
    for (Seat* s : seats) {
      if (s->backInRoom) continue;
      while (auto text = s->ws->readText(std::chrono::milliseconds(5))) {
        s->texts.push_back(*text);
        util::Json msg = util::decode(*text);
        std::string type = util::str(msg, "type");
        if (type == "error") FAIL() << s->name << " was refused: " << *text << "\nview: " << s->view.dump();
        if (type == "state_snapshot") s->view = msg["payload"];
        if (type == "game_end") s->sawEnd = true;
        if (type == "room_state" && s->sawEnd) {
          s->backInRoom = true;
          break;
        }
      }
      ASSERT_FALSE(s->ws->closed()) << s->name << " lost its connection";
      if (!s->sawEnd) actOn(*s);
    }
  }
}

}  // namespace quorlane::testing
