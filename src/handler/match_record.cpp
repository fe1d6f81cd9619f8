#include "handler/match_record.hpp"

#include <set>
#include <utility>

#include "game/engine_record.hpp"
#include "util/json.hpp"
#include "util/record_reader.hpp"

namespace quorlane::handler {

namespace {

using util::Json;
using namespace util::record;

Json promptJson(const PromptKey& k) {
  return Json{{"turn_id", k.turnID},
              {"card_type", k.cardTypeID},
              {"step", k.step},
              {"choice_type", k.choiceType},
              {"waiting_for", k.waitingFor}};
}

PromptKey promptFrom(const Json& o) {
  return PromptKey{integer(o, "turn_id"), text(o, "card_type"), integer(o, "step"), text(o, "choice_type"),
                   text(o, "waiting_for")};
}

Json maybe(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

std::optional<std::int64_t> remaining(const Json& o, const char* key) {
  auto v = maybeInteger(o, key);
  if (v && *v < 0) refuse(std::string(key) + " is negative");
  return v;
}

DecodedMatch matchFrom(const Json& r) {
  if (!r.is_object()) refuse("the record is not an object");
  const std::int64_t version = integer(r, "version");
  if (version != kMatchRecordVersion)
    refuse("match record version " + std::to_string(version) + " is not version " +
           std::to_string(kMatchRecordVersion));
  DecodedMatch out;
  MatchRecord& m = out.record;
  m.roomID = text(r, "room_id");
  if (m.roomID.empty()) refuse("the room id is empty");
  m.maxPlayers = integer(r, "max_players");
  m.chaosMode = flag(r, "chaos_mode");
  m.harmonyTarget = integer(r, "harmony_target");
  for (const Json& s : list(r, "seats")) {
    m.seats.push_back(SeatRecord{text(s, "id"), text(s, "username"), text(s, "nickname"), flag(s, "ready"),
                                 flag(s, "host"), flag(s, "bot"), flag(s, "bot_controlled"),
                                 flag(s, "disconnected")});
  }
  for (const Json& c : list(r, "chat")) {
    m.recentChat.push_back(ChatRecord{text(c, "sender_id"), text(c, "nickname"), text(c, "text")});
  }
  const Json& timers = object(r, "timers");
  m.turnTimerFor = integer(timers, "turn_for");
  m.turnRemainingMs = remaining(timers, "turn_remaining_ms");
  m.promptTimerArmed = promptFrom(object(timers, "prompt_for"));
  m.promptRemainingMs = remaining(timers, "prompt_remaining_ms");
  m.timedOutTurn = integer(timers, "timed_out_turn");
  m.timedOutPlayer = text(timers, "timed_out_player");
  m.timedOutPrompt = promptFrom(object(timers, "timed_out_prompt"));
  m.timedOutPromptPlayers = texts(timers, "timed_out_prompt_players");
  m.logHistory = texts(r, "log_history");

  auto engine = game::restoreEngine(field(r, "engine"));
  if (!engine) refuse(engine.error().message);
  out.engine = std::move(*engine);

  // Every seat of the room is a seat of the match, once; a seat whose guest
  // left is the match's alone, and plays on by the bot logic.
  std::set<std::string> seen;
  for (const SeatRecord& s : m.seats) {
    if (!seen.insert(s.id).second) refuse("seat " + s.id + " is in the room twice");
    if (out.engine->getPlayer(s.id) == nullptr) refuse("seat " + s.id + " is not a seat of the match");
  }
  return out;
}

}  // namespace

std::string encodeMatchRecord(const MatchRecord& m, const game::Engine& engine) {
  Json seats = Json::array();
  for (const SeatRecord& s : m.seats) {
    seats.push_back(Json{{"id", s.id},
                         {"username", s.username},
                         {"nickname", s.nickname},
                         {"ready", s.isReady},
                         {"host", s.isHost},
                         {"bot", s.isBot},
                         {"bot_controlled", s.botControlled},
                         {"disconnected", s.disconnected}});
  }
  Json chat = Json::array();
  for (const ChatRecord& c : m.recentChat) {
    chat.push_back(Json{{"sender_id", c.senderID}, {"nickname", c.nickname}, {"text", c.text}});
  }
  Json timers{{"turn_for", m.turnTimerFor},
              {"turn_remaining_ms", maybe(m.turnRemainingMs)},
              {"prompt_for", promptJson(m.promptTimerArmed)},
              {"prompt_remaining_ms", maybe(m.promptRemainingMs)},
              {"timed_out_turn", m.timedOutTurn},
              {"timed_out_player", m.timedOutPlayer},
              {"timed_out_prompt", promptJson(m.timedOutPrompt)},
              {"timed_out_prompt_players", m.timedOutPromptPlayers}};
  // Dumped as it stands: the record is read back by the decoder below, not
  // embedded in a page, and a stored text must come back byte for byte.
  return Json{{"version", kMatchRecordVersion},    {"room_id", m.roomID},
              {"max_players", m.maxPlayers},       {"chaos_mode", m.chaosMode},
              {"harmony_target", m.harmonyTarget}, {"seats", std::move(seats)},
              {"chat", std::move(chat)},           {"timers", std::move(timers)},
              {"log_history", m.logHistory},       {"engine", game::engineRecord(engine)}}
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

util::Result<DecodedMatch> decodeMatchRecord(std::string_view text) {
  if (text.size() > kMaxMatchRecordBytes) return util::makeError("match record refused: too long");
  Json parsed = util::decode(text);
  if (parsed.is_discarded()) return util::makeError("match record refused: not JSON");
  try {
    return matchFrom(parsed);
  } catch (const RecordRefusal& refusal) {
    return util::makeError("match record refused: " + refusal.why);
  } catch (const Json::exception& x) {
    return util::makeError(std::string("match record refused: ") + x.what());
  }
}

}  // namespace quorlane::handler
