#include "chat_ledger.hpp"

#include <charconv>

namespace quorlane::load {

namespace {

struct Stamp {
  std::uint64_t seq = 0;
  std::uint64_t sentNanos = 0;
};

std::optional<Stamp> parseStamp(std::string_view text) {
  Stamp s;
  auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto seqEnd = text.data() + space;
  auto [p1, e1] = std::from_chars(text.data(), seqEnd, s.seq);
  if (e1 != std::errc() || p1 != seqEnd) return std::nullopt;
  auto end = text.data() + text.size();
  auto [p2, e2] = std::from_chars(seqEnd + 1, end, s.sentNanos);
  if (e2 != std::errc() || p2 != end) return std::nullopt;
  return s;
}

}  // namespace

ChatRoomLedger::ChatRoomLedger(std::size_t members)
    : ids_(members), sent_(members, 0), next_(members, std::vector<std::uint64_t>(members, 0)) {}

std::string ChatRoomLedger::nextText(std::size_t sender, TimePoint at) {
  auto nanos = static_cast<std::uint64_t>(at.time_since_epoch().count());
  return std::to_string(sent_[sender]++) + " " + std::to_string(nanos);
}

std::optional<std::uint64_t> ChatRoomLedger::received(std::size_t receiver, const util::Json& payload,
                                                      TimePoint at, Results& results) {
  if (finished_) return std::nullopt;
  auto senderId = util::str(payload, "sender_id");
  std::size_t sender = 0;
  while (sender < ids_.size() && (ids_[sender].empty() || ids_[sender] != senderId)) ++sender;
  auto stamp = parseStamp(util::str(payload, "text"));
  if (sender == ids_.size() || !stamp || stamp->seq >= sent_[sender]) {
    results.error(err::kBadPayload);
    return std::nullopt;
  }
  auto& expected = next_[receiver][sender];
  if (stamp->seq < expected) {
    results.error(err::kChatOutOfOrder);
    return std::nullopt;
  }
  results.error(err::kLostChat, stamp->seq - expected);
  expected = stamp->seq + 1;
  return nanosSince(TimePoint(Clock::duration(stamp->sentNanos)), at);
}

std::uint64_t ChatRoomLedger::undelivered() const {
  std::uint64_t n = 0;
  for (const auto& row : next_) {
    for (std::size_t s = 0; s < row.size(); ++s) n += sent_[s] - row[s];
  }
  return n;
}

void ChatRoomLedger::finish(Results& results) {
  if (!finished_) results.error(err::kLostChat, undelivered());
  finished_ = true;
}

}  // namespace quorlane::load
