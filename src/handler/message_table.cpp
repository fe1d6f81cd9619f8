#include "handler/message_table.hpp"

#include <algorithm>
#include <cassert>

#include "metrics/message_types.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

// The cluster runs these routes' handlers in place (Hub::dispatchLocal), on
// the reading loop, where a handler that waits cannot run.
bool runsInPlace(ClusterRoute route) {
  return route == ClusterRoute::NewRoom || route == ClusterRoute::NamedRoom;
}

}  // namespace

bool MessageTable::admit(Entry& entry) {
  const std::string& type = entry.type;
  auto refuse = [&](std::string_view why) {
    spdlog::error("Handler for {} refused: {}", type, why);
    refused_.push_back(type);
    return false;
  };
  assert(!closed_ && "a message handler registered after the hub was made");
  if (closed_) return refuse("registered after start-up");
  assert(!entries_.contains(type) && "a message type registered twice");
  if (entries_.contains(type)) return refuse("the type has a handler already");
  entry.metricsType = metrics::messageTypeIndex(type);
  assert(entry.metricsType < metrics::messageTypes().size() &&
         "a message type the message counters do not know");
  if (entry.metricsType >= metrics::messageTypes().size())
    return refuse("not in the message counters' types");
  assert(!(entry.waiting && runsInPlace(entry.route)) && "a waiting handler on a route run in place");
  if (entry.waiting && runsInPlace(entry.route)) return refuse("a waiting handler on a route run in place");
  return true;
}

void MessageTable::add(std::string type, ClusterRoute route, MessageHandler handler) {
  Entry entry{.type = std::move(type), .route = route, .now = std::move(handler)};
  if (admit(entry)) keep(std::move(entry));
}

void MessageTable::add(std::string type, ClusterRoute route, BareMessageHandler handler) {
  Entry entry{.type = std::move(type),
              .route = route,
              .now = [bare = std::move(handler)](Hub& hub, std::shared_ptr<Client> c,
                                                 const util::Json&) { bare(hub, std::move(c)); },
              .readsPayload = false};
  if (admit(entry)) keep(std::move(entry));
}

void MessageTable::addWaiting(std::string type, ClusterRoute route, WaitingMessageHandler handler) {
  Entry entry{.type = std::move(type), .route = route, .waiting = std::move(handler)};
  if (admit(entry)) keep(std::move(entry));
}

void MessageTable::keep(Entry entry) {
  std::string key = entry.type;
  const std::size_t slot = entry.metricsType;
  bySlot_[slot] = &entries_.emplace(std::move(key), std::move(entry)).first->second;
}

const MessageTable::Entry* MessageTable::find(std::string_view type) const {
  const std::size_t slot = metrics::messageTypeIndex(type);
  return slot < bySlot_.size() ? bySlot_[slot] : nullptr;
}

std::vector<const MessageTable::Entry*> MessageTable::entries() const {
  std::vector<const Entry*> all;
  all.reserve(entries_.size());
  for (const auto& [type, entry] : entries_) all.push_back(&entry);
  std::sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) { return a->type < b->type; });
  return all;
}

}  // namespace quorlane::handler
