#pragma once
// A scripted human for match-level tests: it plays its own turns and answers
// the prompts it is shown, so that a match it sits in runs to its end.

#include <mutex>
#include <string>

#include "game/bot.hpp"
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
    answer = game::BotAutoEffectResponse(*m->engine, v["your_player_id"]);
  }
  if (answer.is_object()) c.send("effect_response", answer);
  return true;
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
