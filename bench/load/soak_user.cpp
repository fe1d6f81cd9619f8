/*
 * Drives one account at random as a state machine: server messages, timer expiries and closes move
 * state_ and start the next step. onOpen registers once and then logs in; the login leads back
 * into a kept seat or to the lobby, where nextActivity picks a bot match, a chat room, a listing,
 * a drop or a polite reconnect. One timer_ carries the delayed steps, so a new one replaces the
 * one pending. stop() only raises stopping_; the steps that see it play out the match, leave and
 * close until state_ is Done, and restart() can begin another round.
 */
#include "soak_user.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using util::Json;

namespace {
const Json kNull;
// Missing keys and non-objects give the shared null, so lookups can be chained without checks.
// Otherwise the result points into obj and must not outlive it.
const Json& field(const Json& obj, const char* key) {
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}
}  // namespace

SoakUser::SoakUser(asio::io_context& io, const Target& target, Results& results, std::string username,
                   std::uint32_t seed, int leaveOdds)
    : io_(io),
      target_(target),
      results_(results),
      username_(std::move(username)),
      password_("pw-" + username_),
      rng_(seed),
      timer_(io),
      player_(seed, username_),
      leaveOdds_(leaveOdds) {}

SoakUser::~SoakUser() {
  timer_.cancel();
  if (conn_) conn_->detach();
}

// Uniform over 0 to below - 1, so below must be at least 1.
int SoakUser::roll(int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng_); }

std::chrono::milliseconds SoakUser::pause(int fromMs, int toMs) {
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(fromMs, toMs)(rng_));
}

// Setting a new expiry cancels the pending wait, whose handler then gets an error and skips its
// step.
void SoakUser::later(std::chrono::milliseconds after, void (SoakUser::*step)()) {
  timer_.expires_after(after);
  timer_.async_wait([this, step](boost::system::error_code ec) {
    if (!ec) (this->*step)();
  });
}

void SoakUser::open() { later(pause(0, 2000), &SoakUser::connect); }

// Nothing is interrupted here. Even a user waiting to reconnect still connects and logs in, so
// that a match it dropped out of can be finished before it closes.
void SoakUser::stop() { stopping_ = true; }

std::string SoakUser::describe() const {
  // Indexed by the numeric value of state_, so the order must follow the State enum.
  static constexpr const char* kStates[] = {"offline", "connecting", "registering", "logging_in", "rejoining",
                                            "lobby",   "listing",    "entering",    "chatting",   "playing",
                                            "leaving", "closing",    "done"};
  return username_ + " state=" + kStates[static_cast<int>(state_)] + " " + player_.describe();
}

// registered_ and token_ survive on purpose: the next round logs in to the same account instead of
// registering again.
void SoakUser::restart() {
  // A user that did not finish last time starts over on a new connection.
  if (conn_) {
    conn_->abort();
    conn_.reset();
  }
  echoes_.clear();
  room_ = Room::None;
  player_.abandon();
  stopping_ = false;
  state_ = State::Offline;
  open();
}

void SoakUser::send(const Json& message) {
  if (conn_) conn_->send(util::encode(message));
}

void SoakUser::sendAll(const std::vector<Json>& messages) {
  for (const auto& m : messages) send(m);
}

void SoakUser::connect() {
  state_ = State::Connecting;
  myId_.clear();
  player_.resetConnection();
  conn_ = openWs(io_, target_, *this);
}

void SoakUser::onOpen() {
  results_.add("connections");
  // onText calls this again once the registration is answered, and that second pass goes on to the
  // login over the same connection.
  if (!registered_) {
    state_ = State::Registering;
    send(Json{{"type", "register"},
              {"payload", {{"username", username_}, {"password", password_}, {"nickname", username_}}}});
    return;
  }
  state_ = State::LoggingIn;
  Json login{{"version", "load"}};
  // Once a token is known, about half the logins use it and the rest the password, so both ways
  // get load.
  if (!token_.empty() && roll(2) == 0) {
    login["token"] = token_;
  } else {
    login["username"] = username_;
    login["password"] = password_;
  }
  send(Json{{"type", "login"}, {"payload", login}});
}

void SoakUser::onText(std::string_view text, TimePoint at) {
  auto msg = util::decode(text);
  auto type = util::str(msg, "type");
  const Json& payload = field(msg, "payload");
  if (type == "chat") return checkChat(payload);
  if (type == "room_state") {
    myId_ = util::str(payload, "your_player_id");
    return;
  }
  if (type == "player_disconnected" || type == "player_bot_takeover") return;
  if (type == "heartbeat_ack" || state_ == State::Leaving) {
    if (type == "room_left" && state_ == State::Leaving) {
      settleEchoes();
      player_.abandon();
      room_ = Room::None;
      state_ = State::Lobby;
      if (stopping_) return finishConnection();
      return later(pause(100, 1000), &SoakUser::nextActivity);
    }
    // Match messages that crossed "leave_room" on the way still update player_, but
    // handleMatchMessage sends no reply to them in this state.
    if (MatchPlayer::handles(type)) return handleMatchMessage(msg, at);
  }

  switch (state_) {
    case State::Registering:
      if (type != "register_result") break;
      // A rerun with the same names finds its accounts already there.
      if (!util::boolean(payload, "success") && util::str(payload, "message") != "用户名已存在") {
        results_.error(err::kServerError);
      }
      registered_ = true;
      return onOpen();
    case State::LoggingIn:
      if (type != "login_result") break;
      if (!util::boolean(payload, "success")) {
        results_.error(err::kServerError);
        // Not the end of the user: unless it is stopping, onClosed sees Closing and schedules a
        // new connection.
        return finishConnection();
      }
      results_.add("logins");
      token_ = util::str(payload, "token");
      if (!util::str(payload, "active_room").empty()) {
        // A seat kept from a dropped connection: take it back.
        player_.expectRejoin();
        state_ = State::Rejoining;
        return send(Json{{"type", "rejoin_room"},
                         {"payload",
                          {{"room_id", util::str(payload, "active_room")},
                           {"player_id", util::str(payload, "active_player_id")}}}});
      }
      // No seat was kept, so whatever match player_ still remembers from before the drop is gone.
      player_.abandon();
      state_ = State::Lobby;
      return nextActivity();
    case State::Rejoining:
      if (type == "rejoin_result") {
        results_.add("rejoins");
        room_ = Room::Bot;
        if (player_.inMatch()) {
          state_ = State::Playing;
        } else {
          // The match ended while this player was away.
          player_.abandon();
          leaveRoom();
        }
        return;
      }
      if (type == "error") {
        results_.error("rejoin refused");
        state_ = State::Lobby;
        return nextActivity();
      }
      if (MatchPlayer::handles(type)) return handleMatchMessage(msg, at);
      break;
    case State::Listing: {
      if (type != "room_list") break;
      std::vector<std::string> open;
      const Json& rooms = field(payload, "rooms");
      // Without a rooms array the loop runs over the null value and finds nothing, which leads
      // back to the lobby below.
      for (const auto& row : rooms.is_array() ? rooms : kNull) {
        auto id = util::str(row, "room_id");
        // Player-made rooms only (test and bot rooms have longer ids).
        if (id.size() == 6 && util::str(row, "state") == "waiting" &&
            util::num(row, "player_count") < util::num(row, "max_players")) {
          open.push_back(id);
        }
      }
      if (open.empty()) {
        state_ = State::Lobby;
        return later(pause(200, 1000), &SoakUser::nextActivity);
      }
      state_ = State::Entering;
      room_ = Room::Chat;
      return send(Json{{"type", "join_room"},
                       {"payload",
                        {{"room_id", open[static_cast<std::size_t>(roll(static_cast<int>(open.size())))]},
                         {"nickname", username_}}}});
    }
    case State::Entering:
      if (type == "room_created" || type == "room_joined") {
        // "room_created" can answer either kind of request, so room_, set when the request went
        // out, tells a bot room from a chat room.
        if (room_ == Room::Bot) {
          state_ = State::Playing;
          return sendAll(player_.startMatch());
        }
        state_ = State::Chatting;
        chatsLeft_ = 1 + roll(10);
        return later(pause(100, 400), &SoakUser::chatOnce);
      }
      if (type == "error" && util::str(payload, "message") == "Cannot join room") {
        // The room filled up or started since it was listed.
        results_.add("joins_refused");
        room_ = Room::None;
        state_ = State::Lobby;
        return later(pause(200, 1000), &SoakUser::nextActivity);
      }
      break;
    case State::Playing:
      if (MatchPlayer::handles(type)) return handleMatchMessage(msg, at);
      break;
    case State::Closing:
      return;
    default:
      break;
  }
  results_.error(type == "error" ? err::kServerError : err::kWrongType);
}

void SoakUser::handleMatchMessage(const Json& msg, TimePoint at) {
  // Remembered before handle() runs, because the end of a match shows only as a change of
  // inMatch() across that call.
  bool wasIn = player_.inMatch();
  auto out = player_.handle(msg, at, results_);
  if (state_ != State::Playing && state_ != State::Rejoining) return;
  // Random departures need a reply to withhold and a user that is not stopping; a stopping user
  // plays its match out. While Rejoining, replies are sent without these rolls.
  if (!out.empty() && !stopping_ && state_ == State::Playing) {
    if (roll(100) < 3) {
      results_.add("drops_in_match");
      // Tells player_ that these replies never went out, before the connection is dropped.
      player_.unsent(out);
      return drop();
    }
    // One chance in leaveOdds_ for each batch of replies that escaped the drop above: 200 means
    // 0.5 %, and 0 turns leaving off.
    if (leaveOdds_ > 0 && roll(leaveOdds_) == 0) {
      results_.add("leaves_in_match");
      player_.unsent(out);
      return leaveRoom();
    }
  }
  sendAll(out);
  if (wasIn && !player_.inMatch() && state_ == State::Playing) {
    results_.add("matches_ended");
    // Seven times in ten the user leaves; otherwise the next match starts in the same room.
    if (stopping_ || roll(10) < 7) return leaveRoom();
    sendAll(player_.startMatch());
  }
}

void SoakUser::nextActivity() {
  if (state_ != State::Lobby) return;
  if (stopping_) return finishConnection();
  // The thresholds are cumulative: 45 % bot room, 20 % new chat room, 15 % listing, 10 % drop, 10
  // % polite close. A roll of 70 lists the rooms.
  int r = roll(100);
  if (r < 45) {
    state_ = State::Entering;
    room_ = Room::Bot;
    send(Json{{"type", "create_bot_room"}, {"payload", {{"player_count", 3 + roll(4)}}}});
  } else if (r < 65) {
    state_ = State::Entering;
    room_ = Room::Chat;
    send(Json{{"type", "create_room"}, {"payload", {{"nickname", username_}, {"max_players", 2 + roll(5)}}}});
  } else if (r < 80) {
    state_ = State::Listing;
    send(Json{{"type", "list_rooms"}});
  } else if (r < 90) {
    results_.add("drops");
    drop();
  } else {
    // Leaves politely and comes back later.
    results_.add("reconnects");
    state_ = State::Closing;
    conn_->close();
  }
}

void SoakUser::chatOnce() {
  if (state_ != State::Chatting) return;
  // With chatsLeft_ at 2, two calls send and the third departs, dropping the connection one time
  // in five. A stopping user leaves at once, whatever is left.
  if (stopping_ || chatsLeft_ == 0) {
    if (!stopping_ && roll(5) == 0) {
      results_.add("drops_in_room");
      return drop();
    }
    return leaveRoom();
  }
  // The counter is never reset, so a user's texts stay distinct and an echo can be matched to its
  // message.
  auto text = username_ + "#" + std::to_string(++chatCounter_);
  echoes_.push_back(text);
  send(Json{{"type", "send_chat"}, {"payload", {{"text", text}}}});
  --chatsLeft_;
  later(pause(100, 400), &SoakUser::chatOnce);
}

void SoakUser::checkChat(const Json& payload) {
  if (!util::hasString(payload, "sender_id") || !util::hasString(payload, "nickname") ||
      !util::hasString(payload, "text")) {
    return results_.error(err::kBadPayload);
  }
  results_.add("chat_deliveries");
  if (util::str(payload, "sender_id") != myId_ || myId_.empty()) return;
  // A mismatch pops nothing. If the echo of #1 is missing, #2 and #3 each count as out of order,
  // and settleEchoes then counts all three as lost.
  if (echoes_.empty() || echoes_.front() != util::str(payload, "text"))
    return results_.error(err::kChatOutOfOrder);
  echoes_.pop_front();
}

// Everything sent before "leave_room" is handled before it, so an own
// message not seen back by "room_left" is lost.
void SoakUser::settleEchoes() {
  results_.error(err::kLostChat, echoes_.size());
  echoes_.clear();
}

void SoakUser::leaveRoom() {
  state_ = State::Leaving;
  send(Json{{"type", "leave_room"}});
}

// player_ is not abandoned here: the next login shows whether the seat was kept, and onText then
// either rejoins or abandons the match.
void SoakUser::drop() {
  if (conn_) conn_->abort();
  conn_.reset();
  // Echoes owed on a dropped connection are not the server's to deliver.
  echoes_.clear();
  room_ = Room::None;
  state_ = State::Offline;
  later(pause(200, 3000), &SoakUser::connect);
}

void SoakUser::finishConnection() {
  state_ = State::Closing;
  if (conn_) {
    conn_->close();
  } else {
    state_ = State::Done;
  }
}

void SoakUser::onClosed(bool opened, const std::string&) {
  conn_.reset();
  if (state_ == State::Closing) {
    if (stopping_) {
      state_ = State::Done;
    } else {
      state_ = State::Offline;
      later(pause(200, 2000), &SoakUser::connect);
    }
    return;
  }
  results_.error(opened ? err::kConnectionLost : err::kConnectFailed);
  echoes_.clear();
  room_ = Room::None;
  // A stopping user gives up only when it cannot connect. One that loses an open connection still
  // reconnects, to finish what it left behind.
  if (stopping_ && !opened) {
    state_ = State::Done;
    return;
  }
  state_ = State::Offline;
  later(pause(500, 2000), &SoakUser::connect);
}

}  // namespace quorlane::load
