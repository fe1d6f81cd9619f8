#pragma once
// Cluster mode: several instances share one Redis, and a player may sit in a
// room that lives on another instance.
//
// A room lives where it was created. The player's own instance (its home)
// keeps the connection; while the player sits in a room of another instance,
// the home hands every room and match message of the player to that
// instance and pushes the answers, byte for byte, into the player's queue.
// On the room's instance the player is a stand-in client (a proxy) with its
// own queue, whose writer publishes to the home instead of a socket; to the
// rooms, matches and timers there it is a client like any other.
//
// Joins and rejoins wait for the room's instance to say whether the player
// now sits there, so that a refused join leaves the player where it was and
// the player's next message goes to the right instance. The room directory,
// the seats held by accounts and the online lists of every instance are read
// from Redis (blocking, on the bridge's own reader, cluster_reads.hpp).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cluster/link.hpp"
#include "handler/cluster_reads.hpp"
#include "handler/hub.hpp"
#include "handler/room_id_pool.hpp"
#include "room/manager.hpp"
#include "util/error.hpp"

namespace quorlane::handler {

struct Envelope;
enum class EnvelopeKind;

struct ClusterSettings {
  std::string redisUrl;
  // Whom a rediss:// server's certificate must chain to; empty: the system.
  std::string redisCaFile;
  // An instance silent for this long counts as dead.
  std::chrono::milliseconds ttl{10'000};
  // What other instances may show of this one (its address).
  std::string record;
  // How long a join waits for the room's instance before it is refused.
  std::chrono::milliseconds verdictTimeout{5'000};
  // How often the instance's room directory is written when it changed.
  std::chrono::milliseconds directoryPeriod{100};
  // How many messages to other instances wait while Redis is away.
  std::size_t awayLimit = 20'000;
  // Shared by every instance of the cluster; what the others send is
  // trusted only when it was made with it.
  std::string secret;
  // The id this instance's data directory ran under last, whose process has
  // certainly ended: its registration is removed at once.
  std::string predecessor;
  // How often this instance tells each instance it shares players with
  // what it believes they share; zero for the ttl.
  std::chrono::milliseconds checkPeriod{0};
};

class ClusterBridge {
 public:
  // Connects to Redis and registers the instance; the error is for the
  // operator and never shows the URL's password.
  static util::Result<std::unique_ptr<ClusterBridge>> open(Hub& hub, ClusterSettings settings);
  ~ClusterBridge();
  ClusterBridge(const ClusterBridge&) = delete;
  ClusterBridge& operator=(const ClusterBridge&) = delete;

  const std::string& instanceId() const;

  // A client's message, on its loop, before it is handled here. Taken: it
  // went to another instance, or `task` does what it needs (a join that
  // waits for the room's instance); not taken: the hub handles it as usual.
  // `routing` is the type's, as its handler was registered.
  struct Routed {
    bool taken = false;
    std::optional<Task<void>> task;
  };
  Routed route(const std::shared_ptr<Client>& c, std::string_view type, ClusterRoute routing,
               const Json& payload, std::string_view text);
  // A voice frame of a client seated on another instance goes there; true
  // when it did.
  bool routeAudio(const Client& c, std::string_view frame);
  // The client's connection is gone: the room's instance is told.
  void clientGone(const Client& c);
  // An operator ends the seat of a player of another instance sitting
  // here: the stand-in leaves the room, and its home tells the player
  // "room_left". False when no stand-in has that ID.
  bool endStandIn(const std::string& clientID);
  // What an operator did here (an "operator" envelope's action, target and
  // text) is done by the other instances to their own connections too: a
  // kick of a connection goes to the home of the stand-in here that has
  // that ID, anything else (and a kick of a connection nobody here knows)
  // to every other live instance. Never blocks.
  void passOn(std::string action, std::string target, std::string text);
  // The room a client of this instance sits in on another instance, if any.
  std::optional<std::string> remoteRoomOf(const std::string& clientID) const;

  // Where the reads below run, each within a bound.
  ClusterReads& reads() { return reads_; }
  // Blocking, for the reader. The rooms of the whole cluster as
  // "room_list" rows: this instance's live, the others' as last published
  // (test rooms are every instance's own).
  Json listRooms() const;
  // The seat an account holds on another instance, if any.
  std::optional<room::SeatLocation> findRemoteSeat(const std::string& username) const;
  // The whole cluster's online clients (the admin list's rows; null for
  // nobody) and live room count; this instance's alone when Redis does not
  // answer within a bound. Blocking, for a store worker.
  struct Figures {
    Json online;
    std::int64_t onlineCount = 0;
    std::int64_t rooms = 0;
  };
  Figures figures() const;

  // What the link refused of what other instances sent, for the metrics.
  cluster::LinkCounts linkCounts() const;

  // Running matches outlive their instance (cluster_handover.cpp): each
  // one's latest record is held in Redis, and when its instance dies or
  // stops another takes the room over, resumes the match and rebinds its
  // players.
  //
  // With the match's mutex held, after every accepted change of a match of
  // this instance: its record is written. The record is made on the outbox
  // thread, once for however many changes came since its last one, so the
  // match's own thread pays for none of it.
  void matchChanged(const Match& m);
  // The room's match is over here (ended or abandoned): its record goes.
  void matchGone(const std::string& roomID);
  // A planned stop: every running match is written a last time and left
  // to the others, who are told; returns once each one is taken over, or
  // after the ttl. Blocking: not on an event loop.
  void handOver();

  // Leaves the cluster: the instance's keys go at once. Idempotent.
  void stop();

 private:
  friend struct ClusterBridgeTesting;  // cluster_bridge_testing.hpp
  struct PendingVerdict;
  struct Proxy;
  ClusterBridge(Hub& hub, ClusterSettings settings);

  // One message to another instance, encoded.
  std::string say(EnvelopeKind kind, const std::string& client, std::string body = {},
                  std::uint64_t request = 0, std::string info = {}) const;
  Task<void> joinElsewhere(std::shared_ptr<Client> c, std::string type, Json payload, std::string text);
  Task<void> answerListRooms(std::shared_ptr<Client> c);
  Task<void> sendToEveryOther(std::string message);
  std::optional<std::string> bindingOf(const std::string& clientID) const;
  // Gives the seat on another instance up without a word to the client.
  void releaseElsewhere(const std::string& clientID);
  std::optional<std::string> locateRoom(const std::string& roomID) const;
  // Every other instance's room directory that reads as one.
  template <class F>
  void forEachDirectory(const std::vector<cluster::InstanceEntry>& entries, F&& visit) const;
  // A malformed value is logged once per instance and kind, however often
  // it is read.
  void noteBadValue(const std::string& instance, std::string_view what, bool whole,
                    std::size_t dropped) const;

  // Subscriber thread.
  // `sender`: the instance the link proved sent it.
  void onMessage(std::string_view sender, std::string_view bytes);
  void onIn(Envelope& e);
  void onVerdict(const Envelope& e);
  std::shared_ptr<Proxy> proxyFor(const Envelope& e);
  // A stand-in for the client of `home`, not yet in the table.
  std::shared_ptr<Proxy> newProxy(const std::string& clientID, const std::string& home);
  std::shared_ptr<Proxy> takeProxy(const std::string& clientID, const std::string& home);
  // The stand-in leaves its seat without a word to its home.
  void releaseStandIn(const std::shared_ptr<Proxy>& p);
  // Whether the client of this instance sits, or is being seated, on
  // `instance`. Caller holds mu_.
  bool sharesLocked(const std::string& clientID, const std::string& instance) const;
  void onGap(const std::string& instance);
  void onCheck(const Envelope& e);
  // Outbox thread.
  std::string directory() const;
  std::string presence() const;
  void onInstanceGone(const std::string& instance);
  void onSendsDropped(const std::string& instance);
  void onFenced();
  // Both ends of everything shared with `instance` start again from the
  // lobby; the other side is told to do the same.
  void resetWith(const std::string& instance, std::string_view why);
  // Takes every binding to `instance` (every instance when empty), every
  // join under way there and every stand-in for its clients.
  struct Severed {
    std::vector<std::string> seatedThere;
    std::vector<std::string> joiningThere;
    std::vector<std::shared_ptr<Proxy>> fromThere;
  };
  // With `keepBindings`, the bindings to `instance` stay, orphaned.
  Severed severAll(const std::string& instance, bool keepBindings = false);
  // The players seated elsewhere are told they left; the stand-ins leave
  // their seats as dropped connections, or silently.
  void letGo(Severed s, bool standInsAsDropped);
  // A stand-in that can no longer carry the room to its player leaves it;
  // the home tells the player.
  void resetProxy(const std::shared_ptr<Proxy>& p);
  // The home lets go of a binding to a dead instance only after this
  // long: another instance may take the room over and rebind the player.
  std::chrono::milliseconds orphanHold() const;
  // With the match's mutex held: its record, made now, goes to Redis.
  void writeRecord(const Match& m);
  // Outbox or subscriber thread: the rooms `instance` held are taken over
  // (on the checker thread). `stopping`: it said it stops, and is still
  // registered; otherwise it was found dead, and nothing is taken from it
  // if it has registered again meanwhile (under a later epoch, its rooms
  // its own).
  void takeOverFrom(const std::string& instance, bool stopping);
  // Checker thread: takes what `instance` held, one room at a time.
  void takeOver(const std::string& instance, bool stopping);
  // On an event loop: the match of `name` resumes here from `value`, its
  // record written by `from`.
  void resume(const std::string& name, const std::string& value, const std::string& from);
  // On an event loop: the room's match no longer lives here (handed over,
  // or taken by another instance). Nothing more of it changes here; its
  // stand-ins go without a word; its players of this instance are told
  // they left when `tellPlayers`.
  void releaseRoom(const std::string& roomID, bool tellPlayers);
  void onMoved(const Envelope& e);
  // Checker thread: the bindings whose instance died and whose room nobody
  // took over in time are let go of.
  void letGoOfOrphans();
  // Checker thread: the rooms this instance still runs that another holds
  // now (it was taken for dead meanwhile) go.
  void dropTakenRooms();

  // The checker thread: every check period, what this instance shares with
  // each other instance goes to it.
  void runChecker();
  // Claims room IDs until the pool is full again; blocking (start-up and
  // the checker thread).
  void refillRoomIds();
  void sendChecks(cluster::Link::Outbox& out);

  Hub& hub_;
  const ClusterSettings settings_;
  std::unique_ptr<cluster::Link> link_;
  // After the link: its reads use the link, so it stops first.
  mutable ClusterReads reads_;

  mutable std::shared_mutex mu_;
  // Home side: client ID -> where it sits on another instance.
  struct Binding {
    std::string instance;
    std::string roomID;
    // Set when the instance was found gone: the binding waits for the room
    // to be taken over until orphanHold() has passed.
    std::optional<std::chrono::steady_clock::time_point> orphanedSince;
  };
  std::unordered_map<std::string, Binding> bindings_;
  // Room side: client ID -> its stand-in here.
  std::unordered_map<std::string, std::shared_ptr<Proxy>> proxies_;
  // Joins waiting for their verdict, by request number.
  std::unordered_map<std::uint64_t, std::shared_ptr<PendingVerdict>> pending_;
  // Home side: client ID -> the join under way elsewhere, from the moment
  // it is sent until the binding is made or the join has failed.
  struct Joining {
    std::uint64_t request = 0;
    std::string instance;
    // The room has spoken to the player already (it seated them): a join
    // that then gets no verdict is a seat to let go of, not a refusal.
    bool heard = false;
  };
  std::unordered_map<std::string, Joining> joining_;
  std::atomic<std::uint64_t> nextRequest_{0};

  // What disagreed in the last check from each instance (subscriber thread
  // only): only what disagrees twice in a row is repaired.
  struct Suspects {
    std::chrono::steady_clock::time_point at;
    std::set<std::string> found;
  };
  std::unordered_map<std::string, Suspects> suspects_;

  // Rooms whose match this instance left to another (guarded by mu_): not
  // listed, never dropped from Redis by this one, their players' messages
  // ignored here.
  std::set<std::string> releasedRooms_;
  // Clients of other instances whose stand-ins here went with such a room
  // (guarded by mu_): what their homes still send is ignored.
  std::set<std::string> movedAway_;
  // The instance is handing its matches over: it takes none.
  std::atomic<bool> handingOver_{false};
  // Rooms whose match changed since its record was last made (guarded by
  // changedMu_): one outbox job makes each record.
  std::mutex changedMu_;
  std::set<std::string> changed_;

  std::mutex checkMu_;
  std::condition_variable checkWake_;
  bool checkStop_ = false;  // guarded by checkMu_
  // Instances whose held rooms are to be taken over, and whether to look
  // for rooms of this one that another took (guarded by checkMu_).
  std::vector<std::pair<std::string, bool>> takeFrom_;
  bool lookForTaken_ = false;
  std::thread checker_;
  // IDs for this instance's new rooms, held for the whole cluster; the
  // checker thread keeps it filled.
  std::shared_ptr<RoomIdPool> roomIds_;
  bool roomIdsFailing_ = false;  // checker thread only
  mutable std::mutex badMu_;
  mutable std::set<std::string> reportedBad_;  // guarded by badMu_
};

}  // namespace quorlane::handler
