#include "heartbeat_ledger.hpp"

#include "util/json.hpp"

namespace quorlane::load {

namespace {
// What the server writes; anything else is decoded and judged by its type.
constexpr std::string_view kAck = R"({"type":"heartbeat_ack"})";

bool isAck(std::string_view frame) {
  if (frame == kAck) return true;
  auto msg = util::decode(frame);
  return util::str(msg, "type") == "heartbeat_ack";
}
}  // namespace

std::optional<std::uint64_t> HeartbeatLedger::received(std::string_view frame, TimePoint at,
                                                       Results& results) {
  if (!isAck(frame)) {
    results.error(err::kWrongType);
    return std::nullopt;
  }
  if (inFlight_.empty()) {
    results.error(err::kUnexpectedReply);
    return std::nullopt;
  }
  auto rtt = nanosSince(inFlight_.front(), at);
  inFlight_.pop_front();
  return rtt;
}

void HeartbeatLedger::finish(Results& results) {
  results.error(err::kMissingReply, inFlight_.size());
  inFlight_.clear();
}

}  // namespace quorlane::load
