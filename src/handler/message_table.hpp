#pragma once
// The hub's table of the message types a client may send. One registration
// per type says everything the server needs to know of it: its handler,
// where a cluster answers it, and its slot in the message counters (the
// counters' own list of types, src/metrics/message_types.cpp, names the
// labels; a type missing there is refused here rather than counted as
// "other"). The cluster's routing reads the table, so there is no second
// list of types to keep in step.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "handler/client.hpp"
#include "metrics/message_types.hpp"
#include "util/json.hpp"

namespace quorlane::handler {

class Hub;

// Where, in a cluster, a client's message is answered.
enum class ClusterRoute {
  // By the client's own instance, wherever the client sits (accounts,
  // heartbeats).
  Home,
  // By the instance of the room the client sits in: forwarded as it stands
  // when that is another one.
  SeatedRoom,
  // Makes a room here; a seat the client held elsewhere is given up once it
  // has one here.
  NewRoom,
  // The room the payload's "room_id" names, at whichever instance holds it.
  NamedRoom,
  // Answered here from the rooms of every instance.
  WholeCluster,
};

// A message handler. The payload is null when the message had none or it
// was not an object, so every field then reads as missing.
using MessageHandler = std::function<void(Hub&, std::shared_ptr<Client>, const util::Json&)>;
// A handler that waits for something before it can answer.
using WaitingMessageHandler =
    std::function<boost::asio::awaitable<void>(Hub&, std::shared_ptr<Client>, const util::Json&)>;
// A handler that reads nothing of the payload. Its messages are never parsed
// beyond their type: the most frequent one (heartbeat) is one of them.
using BareMessageHandler = std::function<void(Hub&, std::shared_ptr<Client>)>;

class MessageTable {
 public:
  MessageTable() = default;
  MessageTable(const MessageTable&) = delete;
  MessageTable& operator=(const MessageTable&) = delete;
  MessageTable(MessageTable&&) = default;
  MessageTable& operator=(MessageTable&&) = default;
  struct Entry {
    std::string type;
    ClusterRoute route = ClusterRoute::Home;
    // Exactly one of the two is set.
    MessageHandler now;
    WaitingMessageHandler waiting;
    // The type's slot in the message counters.
    std::size_t metricsType = 0;
    // False for a bare handler: the hub then builds no payload for it.
    bool readsPayload = true;
  };

  // A registration is a programming error, stopped by an assertion in a
  // debug build and refused otherwise (logged, the table unchanged), when
  // the table has closed, when the type already has one, when the message
  // counters do not know the type, or when a waiting handler is given a
  // route whose handler the cluster runs in place (a new or a named room).
  void add(std::string type, ClusterRoute route, MessageHandler handler);
  void add(std::string type, ClusterRoute route, BareMessageHandler handler);
  void addWaiting(std::string type, ClusterRoute route, WaitingMessageHandler handler);
  // After this every registration is refused: connections' loops read the
  // table without a lock.
  void close() { closed_ = true; }

  // The registration of `type`, or null.
  const Entry* find(std::string_view type) const;
  // Every registration, in byte order of type.
  std::vector<const Entry*> entries() const;
  // The types whose registration was refused, in the order they came: empty
  // for a hub whose concerns registered soundly.
  const std::vector<std::string>& refused() const { return refused_; }

 private:
  // The registration, with its slot in the counters, when the table takes
  // it; false (after the assertion, and noted in refused_) when it is not.
  bool admit(Entry& entry);
  void keep(Entry entry);

  // Looked up by the view of a message's type, without a copy of it.
  struct TypeHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view type) const { return std::hash<std::string_view>{}(type); }
  };
  std::unordered_map<std::string, Entry, TypeHash, std::equal_to<>> entries_;
  // Every registered type has a slot in the counters, so the slot finds its
  // entry: a message's type is looked up once, for both. The map's entries
  // never move, not even when the table does.
  std::array<const Entry*, metrics::kMessageTypeCount> bySlot_{};
  std::vector<std::string> refused_;
  bool closed_ = false;
};

}  // namespace quorlane::handler
