#pragma once
// A scripted human for match-level tests: it plays its own turns and answers
// the prompts it is shown, so that a match it sits in runs to its end.

#include <mutex>
#include <string>
#include <string_view>

#include "game/bot.hpp"
#include "game/card.hpp"
#include "game/engine.hpp"
#include "handler/match.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {

// Answers a prompt shown in a "state_snapshot" with what the bot logic would
// choose in this player's place (looks at the match through the server) and
// returns true; returns false when the snapshot asks nothing of this player.
// A human who is present but never answers holds an open effect, so even a
// test player that stays idle on its own turns answers its prompts.
inline bool answerMyPrompt(WsClient& c, const util::Json& snapshot, TestServer& server,
                           const std::string& roomID) {
  if (!snapshot.is_object() || snapshot.value("type", "") != "state_snapshot") return false;
  const auto& v = snapshot["payload"];
  if (!v.contains("effect") || v["effect"]["needs_response"] != true) return false;
  auto m = server.hub().findMatch(roomID);
  if (!m) return true;
  util::Json answer;
  {
    std::lock_guard lock(m->mu);
    answer = game::botAutoEffectResponse(*m->engine, v["your_player_id"]);
  }
  if (answer.is_object()) c.send("effect_response", answer);
  return true;
}

// Moves a card of type `typeID` (wherever it was dealt) into the hand of
// `playerID` and makes it that player's turn to select a card. Call with
// the match's mutex held. Returns the card's UID, empty when the match has
// no such card in any hand.
inline std::string giveCardAndTurn(game::Engine& e, std::string_view typeID, const std::string& playerID) {
  std::string uid;
  for (const auto& card : e.cards) {
    if (card->typeID == typeID) uid = card->uid;
  }
  game::Card* card = nullptr;
  for (auto& p : e.players) {
    if (card == nullptr) card = game::takeCard(p.hand, uid);
  }
  if (card == nullptr) return "";
  for (std::size_t seat = 0; seat < e.players.size(); ++seat) {
    if (e.players[seat].id != playerID) continue;
    e.players[seat].hand.push_back(card);
    e.currentTurn = static_cast<std::int64_t>(seat);
  }
  e.turnPhase = game::TurnPhase::SelectCard;
  return uid;
}

// Reads `c`'s snapshots until one asks this viewer to answer an effect, and
// returns that view; null when none does.
inline util::Json readPrompt(WsClient& c) {
  for (int i = 0; i < 50; ++i) {
    auto msg = c.readUntil("state_snapshot");
    if (!msg.is_object()) break;
    const util::Json& view = msg["payload"];
    if (view.contains("effect") && view["effect"].value("needs_response", false)) return view;
  }
  return nullptr;
}

// Acts on a "state_snapshot" and ignores anything else. On its own turn it
// plays its first card into harmony (the turn timer covers a card that
// cannot go there); with the server and room given, a prompt it is shown is
// answered as by answerMyPrompt.
inline void playWhenMyTurn(WsClient& c, const util::Json& snapshot, TestServer* server = nullptr,
                           const std::string& roomID = "") {
  if (!snapshot.is_object() || snapshot.value("type", "") != "state_snapshot") return;
  if (server != nullptr && answerMyPrompt(c, snapshot, *server, roomID)) return;
  const auto& v = snapshot["payload"];
  if (v["phase"] != "playing" || v["current_turn"] != v["your_player_id"] || v.contains("effect")) return;
  if (v["turn_phase"] != "select_card" || !v["hand_cards"].is_array()) return;
  c.send("select_card", {{"card_uid", v["hand_cards"][0]["uid"]}});
  c.send("confirm_action", {{"action", "harmony"}});
}

}  // namespace quorlane::testing
