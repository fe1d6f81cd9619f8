#pragma once
// A hub with a running match, built afresh for every fuzz input so that each
// input starts from the same state: a room of two humans and bots whose
// seeded match has been dealt and played up to the first human move, a third
// human in the lobby, the four test rooms, and an account store in memory
// that knows the second human's account. The clients have no connection;
// their frames go straight to the hub's dispatch, the way their reading
// loops hand them over, and what the hub sends them is read back from their
// queues.
//
// Bot pauses are zero, so a bot loop runs to its end inside the message that
// started it. The turn timer is an hour long and never fires within an
// input; the takeover of a dropped player waits an hour or not at all.

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "handler/client.hpp"
#include "handler/hub.hpp"

namespace quorlane::fuzz {

struct WorldOptions {
  int seats = 4;           // the match's seats: two humans, the rest bots
  std::uint64_t seed = 1;  // the deal and every draw of the match
  bool takeoverAtOnce = false;
};

class HubWorld {
 public:
  static constexpr std::size_t kSlots = 4;

  explicit HubWorld(const WorldOptions& options);
  ~HubWorld();
  HubWorld(const HubWorld&) = delete;
  HubWorld& operator=(const HubWorld&) = delete;

  // One text frame from the client in `slot` (ignored when the slot is
  // empty), handled to its end, then everything it set off. Two shorthands
  // let an input name what it cannot know in advance: "@R" stands for the
  // match's room ID, "@C" and a digit n for the n-th card (from 0) in the
  // sender's hand in its room's match (nothing when there is none).
  void frame(std::size_t slot, std::string text);
  // The client's connection ends.
  void disconnect(std::size_t slot);
  // A new connection takes the slot, if it is free.
  void connect(std::size_t slot);

  // Every queued message is a JSON object with a string "type"; every match
  // holds together and is not left waiting for a bot, a settlement or a
  // continuation that is gone.
  void check();

 private:
  void settle();
  std::string expand(const handler::Client& sender, std::string text) const;
  void checkMatch(const std::string& roomID);

  boost::asio::io_context io_;
  std::unique_ptr<handler::Hub> hub_;
  std::array<std::shared_ptr<handler::Client>, kSlots> slots_;
  std::vector<std::shared_ptr<handler::Client>> gone_;
  std::string roomID_;
  int connections_ = 0;
};

}  // namespace quorlane::fuzz
