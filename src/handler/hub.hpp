#pragma once
// The hub: the table of connected clients and of running matches, the
// message dispatch, and the sending primitives. It is the only place where
// connections, rooms and matches meet.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "db/executor.hpp"
#include "db/store.hpp"
#include "handler/account_throttle.hpp"
#include "handler/client.hpp"
#include "handler/connection_limits.hpp"
#include "handler/field_limits.hpp"
#include "handler/message_table.hpp"
#include "handler/timings.hpp"
#include "http/router.hpp"
#include "room/manager.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace quorlane::handler {

using util::Json;
template <class T>
using Task = boost::asio::awaitable<T>;

// The running match of one room (defined with the match driver).
struct Match;
// Cluster mode's link to the other instances (cluster_bridge.hpp).
class ClusterBridge;
struct ClusterSettings;

// Encodes one outgoing message: {"payload":p,"type":t}, or {"type":t} when
// `payload` is null (the message carries no data).
std::string buildMessage(std::string_view type, const Json& payload);

// Draws a connection ID: 12 characters from lower-case letters and digits.
std::string generateClientID();

// Everything a hub is built from; fixed for the hub's life.
struct HubConfig {
  std::shared_ptr<room::Manager> rooms;
  // The account store, already open.
  std::shared_ptr<db::Store> store;
  Timings timings;
  // Bounds on stored and repeated fields.
  FieldLimits fieldLimits;
  // What one connection may cost (send budget, message sizes and rates).
  ConnectionLimits connectionLimits;
  // How fast passwords, tokens and registrations may be tried.
  AccountLimits accountLimits;
  // The event loops over which the rooms (their connections and matches)
  // are spread; empty means the hub's own io context.
  std::vector<boost::asio::io_context*> matchLoops;
};

class Hub {
 public:
  Hub(boost::asio::io_context& io, HubConfig config);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  boost::asio::io_context& io;
  const std::shared_ptr<room::Manager> roomMgr;
  const std::shared_ptr<db::Store> store;
  const Timings timings;
  const FieldLimits fieldLimits;
  const ConnectionLimits connectionLimits;
  // Held back password and token guessing, and registrations.
  AccountThrottle accountThrottle;
  // The workers that run the store's blocking calls (see store_call.hpp).
  db::Executor storeWorkers{2};

  // The event loop that serves a room: its match is dealt there (its bots,
  // its timers), and its members' connections move there, so that nothing
  // the room hears wakes another thread. Chosen the first time it is asked
  // for: the loop of `first`'s connection (the room's creator's), else, for
  // a room no connection of ours opened (a test room, a restored one), the
  // loops in turn. Takes the room's lock.
  boost::asio::io_context& roomLoop(room::Room& room, const Client* first = nullptr);
  // `c` has taken a seat in `room`: its connection goes on on the room's
  // loop (Client::moveToLoop). From the client's own handler, once the input
  // is handled; from anywhere else (a room handed over by another
  // instance), as soon as the client's loop gets to it. Nothing for a
  // client without a connection of its own (a stand-in, a bot).
  void seatOnRoomLoop(const std::shared_ptr<Client>& c, room::Room& room);

  // Seeds the permanent test rooms TEST3 to TEST6.
  void initTestRooms();

  std::size_t onlineCount() const;
  // Matches running now.
  std::size_t matchCount() const;
  // Every match running now, in no fixed order.
  std::vector<std::shared_ptr<Match>> matches() const;
  // One object per client (id, username, nickname, room_id, version), in no
  // fixed order; null when nobody is connected.
  Json onlineClientsList() const;

  // Queue a message without waiting; a full or closed queue drops it.
  void sendTo(Client& c, std::string_view type, const Json& payload = nullptr);
  static void sendToChannel(util::SendQueue* ch, std::string_view type, const Json& payload = nullptr);
  // To every human seat of the room that has a queue, in seat order.
  void broadcastToRoom(const std::string& roomID, std::string_view type, const Json& payload);

  // One decoded text frame of client `c`, on the client's reading loop. Most
  // handlers finish before this returns, and nothing comes back. A handler
  // that has to wait (for the account store) comes back as a task; the caller
  // runs it and reads the client's next frame only when it has finished.
  std::optional<Task<void>> handleMessage(const std::shared_ptr<Client>& c, std::string_view text);
  // A message of a client of another instance, handed over by its home:
  // handled here as it stands, never routed on, and not counted again.
  std::optional<Task<void>> handleForwarded(const std::shared_ptr<Client>& c, std::string_view text);
  // Runs the handler of a type that never waits, here, whatever the cluster
  // would do with it.
  void dispatchLocal(const std::shared_ptr<Client>& c, std::string_view type, const Json& payload);
  // A binary frame: voice data for the other players of the room.
  void relayAudio(const std::shared_ptr<Client>& c, std::string_view frame);
  // A connection that completed its handshake joins the table of clients.
  void addClient(const std::shared_ptr<Client>& c);
  // Takes the client out of the table, unless the table already holds a
  // newer client under its id. What happens to its seat is presence's
  // business (clientGone in presence.hpp).
  void dropClient(const std::shared_ptr<Client>& c);

  std::shared_ptr<Client> findClient(const std::string& id) const;
  // Every client in the table now, in no fixed order.
  std::vector<std::shared_ptr<Client>> clients() const;

  // The running match of a room, or null.
  std::shared_ptr<Match> findMatch(const std::string& roomID) const;
  // Stores the room's match unless the room already has one; false (and
  // nothing changes) when it has.
  bool putMatch(const std::string& roomID, std::shared_ptr<Match> match);
  // Removes the room's match, but only if it is still `match`; true when it
  // did.
  bool eraseMatch(const std::string& roomID, const std::shared_ptr<Match>& match);

  // Cluster mode: connects to Redis and joins the other instances; an error
  // when the link cannot be opened. `cluster()` is null while this instance
  // runs alone.
  util::MaybeError enableCluster(ClusterSettings settings);
  ClusterBridge* cluster() const { return cluster_.get(); }
  // Leaves the cluster (at shutdown).
  void stopCluster();

  // Each concern (accounts, sessions, lobby, match, presence) registers its
  // message types through these, from registerHandlers while the hub is
  // being made, each with where a cluster answers it. Then the table closes
  // (message_table.hpp says what else it refuses).
  void addHandler(std::string type, ClusterRoute route, MessageHandler handler);
  void addHandler(std::string type, ClusterRoute route, BareMessageHandler handler);
  void addWaitingHandler(std::string type, ClusterRoute route, WaitingMessageHandler handler);
  // Every type the hub takes, as registered.
  const MessageTable& messageTable() const { return handlers_; }

 private:
  void registerHandlers();

  // The index of a room's loop in matchLoops_: `first`'s, or the next in turn.
  std::size_t pickLoop(const Client* first);

  MessageTable handlers_;
  const std::vector<boost::asio::io_context*> matchLoops_;
  std::atomic<std::size_t> nextMatchLoop_{0};

  std::optional<Task<void>> dispatch(const std::shared_ptr<Client>& c, std::string_view text,
                                     bool fromClient);

  // The clients, found by their ID without a copy of it: every connection
  // has a node here, and the node then holds no more than its pointer. The
  // hash is cheap enough not to be stored in the node.
  struct ByClientID {
    using is_transparent = void;
    static std::string_view idOf(std::string_view id) { return id; }
    static std::string_view idOf(const std::shared_ptr<Client>& c) { return c->id; }
    template <class T>
    std::size_t operator()(const T& key) const noexcept {
      return std::hash<std::string_view>{}(idOf(key));
    }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return idOf(a) == idOf(b);
    }
  };

  mutable std::shared_mutex mu_;  // guards the membership of the two tables below
  std::unordered_set<std::shared_ptr<Client>, ByClientID, ByClientID> clients_;
  std::unordered_map<std::string, std::shared_ptr<Match>> matches_;
  // Last: its threads use everything above, so it stops first.
  std::unique_ptr<ClusterBridge> cluster_;
};

}  // namespace quorlane::handler
