#pragma once
// One account of the soak: it connects, registers once, logs in (by
// password or by its saved token), and then, at random, plays a bot match,
// hosts or joins a chat room, drops its connection or leaves. A drop in the
// middle of a match is followed by a new connection, a login, and
// "rejoin_room" for the seat the login reports; whenever a login reports a
// seat, the user takes it back and later leaves it, so that a finished run
// leaves no room behind.

#include <deque>
#include <memory>
#include <random>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "core/match_player.hpp"
#include "core/results.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

class SoakUser final : public WsConnection::Listener {
 public:
  SoakUser(boost::asio::io_context& io, const Target& target, Results& results, std::string username,
           std::uint32_t seed, int leaveOdds);
  ~SoakUser();

  // Starts the user's life (the fleet's "open").
  void open();
  // Ends it at the next calm moment: a running match is played out, a room
  // is left, and the connection is closed.
  void stop();
  // Starts a stopped user again.
  void restart();
  bool done() const { return state_ == State::Done; }
  std::string describe() const;

  void onOpen() override;
  void onText(std::string_view text, TimePoint at) override;
  void onClosed(bool opened, const std::string& why) override;

 private:
  enum class State {
    Offline,
    Connecting,
    Registering,
    LoggingIn,
    Rejoining,
    Lobby,
    Listing,
    Entering,  // waiting for room_created / room_joined
    Chatting,
    Playing,
    Leaving,  // waiting for room_left
    Closing,
    Done,
  };
  enum class Room { None, Bot, Chat };

  void connect();
  void send(const util::Json& message);
  void sendAll(const std::vector<util::Json>& messages);
  void later(std::chrono::milliseconds after, void (SoakUser::*step)());
  void nextActivity();
  void chatOnce();
  void drop();
  void leaveRoom();
  void finishConnection();
  void handleMatchMessage(const util::Json& msg, TimePoint at);
  void afterMatch();
  void checkChat(const util::Json& payload);
  void settleEchoes();
  int roll(int below);
  std::chrono::milliseconds pause(int fromMs, int toMs);

  boost::asio::io_context& io_;
  const Target& target_;
  Results& results_;
  std::string username_;
  std::string password_;
  std::string token_;
  std::string myId_;
  std::mt19937 rng_;
  boost::asio::steady_timer timer_;
  std::shared_ptr<WsConnection> conn_;
  MatchPlayer player_;
  State state_ = State::Offline;
  Room room_ = Room::None;
  bool registered_ = false;
  bool stopping_ = false;
  int leaveOdds_;
  int chatsLeft_ = 0;
  std::uint64_t chatCounter_ = 0;
  std::deque<std::string> echoes_;  // own chat texts not yet seen back
};

}  // namespace quorlane::load
