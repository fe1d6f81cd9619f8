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

// Acts on a "state_snapshot" and ignores anything else. On its own turn it
// plays its first card into harmony (the turn timer covers a card that
// cannot go there); a prompt it is shown is answered with what the bot logic
// would choose in its place (needs the server and room to look at the
// match).
inline void playWhenMyTurn(WsClient& c, const util::Json& snapshot, TestServer* server = nullptr,
                           const std::string& roomID = "") {
  if (!snapshot.is_object() || snapshot.value("type", "") != "state_snapshot") return;
  const auto& v = snapshot["payload"];
  if (server != nullptr && v.contains("effect") && v["effect"]["needs_response"] == true) {
    auto m = server->hub().findMatch(roomID);
    if (!m) return;
    util::Json answer;
    {
      std::lock_guard lock(m->mu);
      answer = game::BotAutoEffectResponse(*m->engine, v["your_player_id"]);
    }
    if (answer.is_object()) c.send("effect_response", answer);
    return;
  }
  if (v["phase"] != "playing" || v["current_turn"] != v["your_player_id"] || v.contains("effect")) return;
  if (v["turn_phase"] != "select_card" || !v["hand_cards"].is_array()) return;
  c.send("select_card", {{"card_uid", v["hand_cards"][0]["uid"]}});
  c.send("confirm_action", {{"action", "harmony"}});
}

}  // namespace quorlane::testing
