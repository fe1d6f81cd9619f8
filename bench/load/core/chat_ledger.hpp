#pragma once
// The chat of one room: every member's message must reach every member,
// the sender included, exactly once and in the order it was sent. Each text
// carries its sender's sequence number and send time ("<seq> <nanoseconds>"),
// so a receiver can tell what it missed and how long delivery took.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clock.hpp"
#include "results.hpp"
#include "util/json.hpp"

namespace quorlane::load {

class ChatRoomLedger {
 public:
  explicit ChatRoomLedger(std::size_t members);

  std::size_t members() const { return ids_.size(); }
  // The member's connection id as the server reported it (room_state's
  // "your_player_id"); chat messages name their sender by it.
  void setMemberId(std::size_t member, std::string id) { ids_[member] = std::move(id); }

  // The text of the member's next message, stamped with `at`.
  std::string nextText(std::size_t sender, TimePoint at);
  // Checks a "chat" payload that `receiver` got. Returns the delivery
  // latency, or nothing when the message is not a valid delivery (the error
  // is counted in `results`).
  std::optional<std::uint64_t> received(std::size_t receiver, const util::Json& payload, TimePoint at,
                                        Results& results);
  // Whatever was sent and not received by every member is lost. Messages
  // that still arrive afterwards were counted then and are ignored.
  void finish(Results& results);

  // Messages sent but not yet received by every member.
  std::uint64_t undelivered() const;

 private:
  std::vector<std::string> ids_;
  std::vector<std::uint64_t> sent_;
  // next_[receiver][sender]: the sequence number the receiver expects next.
  std::vector<std::vector<std::uint64_t>> next_;
  bool finished_ = false;
};

}  // namespace quorlane::load
