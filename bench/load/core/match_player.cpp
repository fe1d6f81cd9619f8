#include "match_player.hpp"

namespace quorlane::load {

using util::Json;

namespace {
const Json kNull;

// Returns a reference into obj, or to the shared null for a missing key or a non-object, so
// lookups can be chained without checks. The reference is good only as long as obj is unchanged.
const Json& member(const Json& obj, const char* key) {
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}
}  // namespace

// With phase "playing", turn 7, step "select_card", player "p1" and no effect the key is
// "playing|7|select_card|p1|". A prompt or a wait is appended after the last bar.
std::string situationKey(const Json& view) {
  std::string key = util::str(view, "phase");
  key += '|';
  key += std::to_string(util::num(view, "turn_id"));
  key += '|';
  key += util::str(view, "turn_phase");
  key += '|';
  key += util::str(view, "current_turn");
  key += '|';
  const Json& effect = member(view, "effect");
  if (!effect.is_object()) return key;
  if (util::boolean(effect, "needs_response")) {
    // The choice data is part of the key, so two prompts of the same type with different offers
    // count as different situations.
    key += "ask:" + util::str(effect, "choice_type") + util::encode(member(effect, "choice_data"));
  } else {
    key += "wait:" + util::str(effect, "card_type") + ":" + util::str(effect, "caster_id");
  }
  return key;
}

MatchPlayer::MatchPlayer(std::uint32_t seed, std::string nickname)
    : rng_(seed), nickname_(std::move(nickname)) {}

bool MatchPlayer::handles(std::string_view type) {
  return type == "game_start" || type == "state_snapshot" || type == "heartbeat_ack" || type == "game_log" ||
         type == "turn_timer" || type == "match_history" || type == "settlement_result" ||
         type == "game_end" || type == "error";
}

std::vector<Json> MatchPlayer::startMatch() {
  stage_ = Stage::Starting;
  ++acksOwed_;
  // The bots may play first, on this client's turn of the server: wait for
  // them before acting.
  return {Json{{"type", "start_game"}}, Json{{"type", "heartbeat"}}};
}

void MatchPlayer::expectStart() { stage_ = Stage::Starting; }

std::string MatchPlayer::describe() const {
  // Indexed by the value of stage_, so the order has to follow the Stage enum.
  static constexpr const char* kStages[] = {"idle", "starting", "playing", "settled"};
  return std::string("stage=") + kStages[static_cast<int>(stage_)] +
         " acks_owed=" + std::to_string(acksOwed_) + " moves_owed=" + std::to_string(moves_.size()) +
         " view=" + viewKey_ + " acted=" + actedKey_;
}

void MatchPlayer::unsent(const std::vector<Json>& messages) {
  for (const auto& m : messages) {
    if (util::str(m, "type") == "heartbeat") {
      if (acksOwed_ > 0) --acksOwed_;
    } else if (!moves_.empty()) {
      // Unsent moves are the newest, so they come off the back; those at the front still wait for
      // their views.
      moves_.pop_back();
    }
  }
}

void MatchPlayer::resetConnection() {
  acksOwed_ = 0;
  moves_.clear();
}

void MatchPlayer::expectRejoin() {
  resetConnection();
  stage_ = Stage::Starting;
}

void MatchPlayer::abandon() {
  stage_ = Stage::Idle;
  // acksOwed_ is kept, because the connection lives on: answers to heartbeats already sent still
  // arrive and would otherwise count as unexpected.
  moves_.clear();
}

void MatchPlayer::sent(std::vector<Json>& out, Json move, TimePoint at) {
  out.push_back(std::move(move));
  moves_.push_back(at);
}

std::vector<Json> MatchPlayer::handle(const Json& message, TimePoint at, Results& results) {
  now_ = at;
  auto type = util::str(message, "type");
  const Json& payload = member(message, "payload");

  if (type == "heartbeat_ack") {
    if (acksOwed_ == 0) {
      results.error(err::kUnexpectedReply);
      return {};
    }
    --acksOwed_;
    return act(results);
  }
  if (type == "game_start") {
    if (stage_ != Stage::Starting) results.error(err::kOutOfOrder);
    myId_ = util::str(payload, "your_player_id");
    if (myId_.empty()) results.error(err::kBadPayload);
    stage_ = Stage::Playing;
    view_ = nullptr;
    viewKey_.clear();
    actedKey_.clear();
    return {};
  }
  if (type == "state_snapshot") {
    if (stage_ != Stage::Playing) {
      results.error(err::kOutOfOrder);
      return {};
    }
    if (util::str(payload, "your_player_id") != myId_) {
      results.error(err::kBadPayload);
      return {};
    }
    auto key = situationKey(payload);
    if (key != viewKey_ && !moves_.empty()) {
      results.latencies[kMoveLatency].record(nanosSince(moves_.front(), at));
      results.add("moves");
      moves_.pop_front();
    }
    view_ = payload;
    viewKey_ = std::move(key);
    return act(results);
  }
  if (type == "game_log") {
    if (!util::hasString(payload, "text")) results.error(err::kBadPayload);
    if (util::str(payload, "text") == nickname_ + " 超时，自动出牌") results.error(err::kTurnTimedOut);
    return {};
  }
  if (type == "turn_timer") {
    if (!member(payload, "remaining_ms").is_number_integer()) results.error(err::kBadPayload);
    return {};
  }
  if (type == "match_history") {
    // What a rejoin brings back of the log and chat: nothing to act on.
    return {};
  }
  if (type == "settlement_result") {
    if (stage_ != Stage::Playing) results.error(err::kOutOfOrder);
    if (!member(payload, "victory").is_object()) results.error(err::kBadPayload);
    // The view of our last move comes before the settlement.
    results.error(err::kMissingReply, moves_.size());
    moves_.clear();
    stage_ = Stage::Settled;
    return {};
  }
  if (type == "game_end") {
    if (stage_ != Stage::Settled) results.error(err::kOutOfOrder);
    if (!util::hasString(payload, "end_type") || !util::hasString(payload, "message")) {
      results.error(err::kBadPayload);
    }
    stage_ = Stage::Idle;
    ++matchesEnded_;
    return {};
  }
  if (type == "error") {
    results.error(err::kServerError);
    // A refused move gets no view.
    if (!moves_.empty()) moves_.pop_front();
    return {};
  }
  results.error(err::kWrongType);
  return {};
}

std::vector<Json> MatchPlayer::act(Results& results) {
  if (stage_ != Stage::Playing || acksOwed_ != 0 || !view_.is_object()) return {};
  if (util::str(view_, "phase") != "playing" || viewKey_ == actedKey_) return {};
  std::vector<Json> out;
  const Json& effect = member(view_, "effect");
  if (effect.is_object()) {
    // While an effect waits on someone else the player stays silent, even if it is its own turn.
    if (!util::boolean(effect, "needs_response")) return {};
    Json reply = answer(effect);
    if (reply.is_null()) {
      // An unknown choice is counted as an error but still answered, with an empty object.
      results.error(err::kBadPayload);
      reply = Json::object();
    }
    sent(out, Json{{"type", "effect_response"}, {"payload", std::move(reply)}}, now_);
  } else if (util::str(view_, "current_turn") == myId_ && util::str(view_, "turn_phase") == "select_card") {
    // Both moves carry the time given to handle, so the latency of the second includes the
    // server's work on the first.
    for (auto& move : playTurn()) sent(out, std::move(move), now_);
    // With nothing to play the situation is not marked as acted on and no heartbeat is owed, so a
    // later view tries again.
    if (out.empty()) return {};
  } else {
    return {};
  }
  actedKey_ = viewKey_;
  out.push_back(Json{{"type", "heartbeat"}});
  ++acksOwed_;
  return out;
}

// Null for an empty or missing list and for a picked entry that is not an object; otherwise a
// pointer into the list.
const Json* MatchPlayer::randomEntry(const Json& list) {
  if (!list.is_array() || list.empty()) return nullptr;
  std::uniform_int_distribution<std::size_t> pick(0, list.size() - 1);
  const Json& entry = list[pick(rng_)];
  return entry.is_object() ? &entry : nullptr;
}

// Picks evenly among the cards that are not the culprit. If there are none, playTurn (true) gets
// an empty string, while answer (false) gets a card from the hand after all.
std::string MatchPlayer::handCardUid(bool mustBeUsable) {
  const Json& hand = member(view_, "hand_cards");
  if (!hand.is_array() || hand.empty()) return {};
  std::vector<std::string> usable;
  for (const auto& card : hand) {
    if (util::str(card, "type_id") != "culprit") usable.push_back(util::str(card, "uid"));
  }
  if (usable.empty()) {
    if (mustBeUsable) return {};
    const Json* any = randomEntry(hand);
    return any == nullptr ? std::string() : util::str(*any, "uid");
  }
  std::uniform_int_distribution<std::size_t> pick(0, usable.size() - 1);
  return usable[pick(rng_)];
}

// Answers like the server's own bots: a uniform pick among what is offered.
// Null for a choice this player does not know.
Json MatchPlayer::answer(const Json& effect) {
  auto choice = util::str(effect, "choice_type");
  const Json& data = member(effect, "choice_data");
  // An empty offer leaves this object empty and it is sent like that; only an unknown choice type
  // gives null.
  Json reply = Json::object();
  if (choice == "view_cards") {
    reply["ok"] = true;
  } else if (choice == "yes_no") {
    reply["yes"] = true;
  } else if (choice == "select_option") {
    if (const Json* e = randomEntry(member(data, "options"))) reply["value"] = member(*e, "value");
  } else if (choice == "select_player") {
    if (const Json* e = randomEntry(member(data, "targets"))) reply["player_id"] = util::str(*e, "player_id");
  } else if (choice == "select_skill_card" || choice == "select_harmony_card") {
    if (const Json* e = randomEntry(member(data, "cards"))) reply["card_uid"] = util::str(*e, "uid");
  } else if (choice == "select_challenge_card") {
    if (const Json* e = randomEntry(member(data, "cards"))) {
      reply["card_uid"] = util::str(*e, "uid");
      reply["owner_id"] = util::str(*e, "owner_id");
    }
  } else if (choice == "select_card_from_hand" || choice == "all_select_card") {
    auto uid = handCardUid(false);
    if (!uid.empty()) reply["card_uid"] = uid;
  } else {
    return nullptr;
  }
  return reply;
}

// A card other than the culprit, and one of the three uses with the bots'
// odds: harmony 4 in 10, skill 3 in 10, challenge 3 in 10.
std::vector<Json> MatchPlayer::playTurn() {
  auto uid = handCardUid(true);
  if (uid.empty()) return {};
  std::uniform_int_distribution<int> roll(0, 9);
  int r = roll(rng_);
  // Rolls 0 to 3 give harmony, 4 to 6 skill and 7 to 9 challenge.
  Json confirm{{"action", r < 4 ? "harmony" : r < 7 ? "skill" : "challenge"}};
  if (r >= 7) {
    std::vector<std::string> targets;
    for (const auto& p : member(view_, "players")) {
      auto id = util::str(p, "player_id");
      if (id != myId_ && !util::boolean(p, "is_exited")) targets.push_back(id);
    }
    if (targets.empty()) {
      // A challenge needs another player still in the match; without one the card is played as
      // harmony.
      confirm["action"] = "harmony";
    } else {
      std::uniform_int_distribution<std::size_t> pick(0, targets.size() - 1);
      confirm["target_player_id"] = targets[pick(rng_)];
    }
  }
  // The order matters: the card is selected before its use is confirmed, and act counts these as
  // two moves.
  return {Json{{"type", "select_card"}, {"payload", {{"card_uid", uid}}}},
          Json{{"type", "confirm_action"}, {"payload", std::move(confirm)}}};
}

}  // namespace quorlane::load
