/*
 * Wraps one connection for callers that poll for answers: incoming text is decoded, counted by
 * type and kept as the latest of its type, and the end of the connection is recorded with its
 * reason and time.
 */
#include "ws_probe.hpp"

namespace quorlane::load {

namespace {
// Gives lookups that return a reference something lasting to refer to when nothing is found.
const util::Json kNull;
}  // namespace

WsProbe::~WsProbe() {
  // Pending handlers can outlive the probe; abort makes the connection forget it as a listener.
  if (conn_) conn_->abort();
}

void WsProbe::open(boost::asio::io_context& io, const Target& target, const WsTuning& tuning) {
  conn_ = openWs(io, target, *this, tuning);
}

void WsProbe::send(const util::Json& message) { sendRaw(util::encode(message)); }

void WsProbe::sendRaw(std::string text) {
  if (conn_ && !closed_) conn_->send(std::move(text));
}

std::uint64_t WsProbe::count(const std::string& type) const {
  auto it = counts_.find(type);
  return it == counts_.end() ? 0 : it->second;
}

const util::Json& WsProbe::last(const std::string& type) const {
  auto it = last_.find(type);
  return it == last_.end() ? kNull : it->second;
}

void WsProbe::onText(std::string_view text, TimePoint) {
  bytes_ += text.size();
  ++messages_;
  auto message = util::decode(text);
  auto type = util::str(message, "type");
  ++counts_[type];
  // Runs before the message is moved into `last_`, so within the hook last() still returns the
  // previous message of this type.
  if (hook_) hook_(message, text.size());
  last_[type] = std::move(message);
}

void WsProbe::onClosed(bool, const std::string& why) {
  closed_ = true;
  why_ = why;
  closedAt_ = Clock::now();
}

const util::Json& jsonField(const util::Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string endOf(const WsProbe& probe) {
  if (!probe.closed()) return "open";
  return probe.why();
}

}  // namespace quorlane::load
