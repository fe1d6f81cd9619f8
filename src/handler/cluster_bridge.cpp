#include "handler/cluster_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cluster/keys.hpp"
#include "cluster/redis_url.hpp"
#include "handler/cluster_envelope.hpp"
#include "handler/cluster_proxy.hpp"
#include "handler/cluster_values.hpp"
#include "handler/leave.hpp"
#include "handler/match.hpp"
#include "handler/moderation.hpp"
#include "handler/presence.hpp"
#include "room/room.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace quorlane::handler {

namespace asio = boost::asio;

namespace {

// How long a room ID stays held for the instance that claimed it: longer
// than any room lives, short enough that IDs of dead instances come back.
constexpr std::chrono::hours kRoomIdHold{24};
constexpr std::chrono::milliseconds kRoomIdLook{200};

std::string drawInstanceID() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  return util::randomString(util::threadRng(), kAlphabet, 12);
}

// The session fields the room's instance needs to seat the player.
std::string sessionLine(const Client& c) {
  auto info = c.info();
  return util::encode(Json{{"user_id", info.userID},
                           {"username", info.username},
                           {"nickname", info.nickname},
                           {"version", info.version}});
}

void adoptSession(Client& proxy, std::string_view line) {
  if (line.empty()) return;
  Json s = util::decode(line);
  if (!s.is_object()) return;
  proxy.updateInfo([&](Client::Info& info) {
    info.userID = util::num(s, "user_id");
    info.username = util::str(s, "username");
    info.nickname = util::str(s, "nickname");
    info.version = util::str(s, "version");
  });
}

}  // namespace

// A join that waits for the room's instance. The verdict, or the time-out,
// ends the wait: whoever comes first cancels the timer.
struct ClusterBridge::PendingVerdict {
  explicit PendingVerdict(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  std::string client;
  std::optional<std::string> room;  // guarded by the bridge's mutex
};

ClusterBridge::ClusterBridge(Hub& hub, ClusterSettings settings)
    : hub_(hub), settings_(std::move(settings)) {}

util::Result<std::unique_ptr<ClusterBridge>> ClusterBridge::open(Hub& hub, ClusterSettings settings) {
  std::unique_ptr<ClusterBridge> bridge(new ClusterBridge(hub, std::move(settings)));
  ClusterBridge* b = bridge.get();
  if (auto url = cluster::parseRedisUrl(b->settings_.redisUrl); url && url->password.empty()) {
    spdlog::warn(
        "Cluster: Redis has no password: anyone who can reach it can read and write what the instances "
        "share; give it one (requirepass) and put it in the Redis URL");
  }
  cluster::LinkSettings link{.redisUrl = b->settings_.redisUrl,
                             .instanceId = drawInstanceID(),
                             .record = b->settings_.record,
                             .ttl = b->settings_.ttl,
                             .directoryPeriod = b->settings_.directoryPeriod,
                             .awayLimit = b->settings_.awayLimit,
                             .secret = b->settings_.secret};
  link.redisCaFile = b->settings_.redisCaFile;
  link.predecessor = b->settings_.predecessor;
  cluster::LinkCallbacks callbacks{
      .onMessage = [b](std::string_view from, std::string_view m) { b->onMessage(from, m); },
      .directory = [b] { return b->directory(); },
      .presence = [b] { return b->presence(); },
      .onInstanceGone = [b](const std::string& id) { b->onInstanceGone(id); },
      .onSendsDropped = [b](const std::string& id) { b->onSendsDropped(id); },
      .onGap = [b](const std::string& id) { b->onGap(id); },
      .onFenced = [b] { b->onFenced(); },
      .onHeldLost =
          [b](const std::string& name) {
            spdlog::warn("Cluster: room {} was taken over by another instance; it goes here", name);
            asio::post(b->hub_.io, [b, name] { b->releaseRoom(name, true); });
          },
  };
  auto opened = cluster::Link::open(std::move(link), std::move(callbacks));
  if (!opened) return opened.error();
  bridge->link_ = std::move(*opened);
  b->roomIds_ = std::make_shared<RoomIdPool>(
      [b](const std::vector<std::string>& ids) {
        std::vector<std::string> keys;
        keys.reserve(ids.size());
        for (const auto& id : ids) keys.push_back(cluster::keys::roomId(id));
        return b->link_->claim(keys, kRoomIdHold);
      },
      [] { return room::generateRoomID(); });
  b->refillRoomIds();
  // The registry may outlive the bridge: it holds the pool, not the bridge.
  hub.roomMgr->setIdSource([pool = b->roomIds_]() { return pool->take(); });
  bridge->checker_ = std::thread([b] { b->runChecker(); });
  return bridge;
}

ClusterBridge::~ClusterBridge() { stop(); }

void ClusterBridge::stop() {
  {
    std::lock_guard lock(checkMu_);
    checkStop_ = true;
  }
  checkWake_.notify_all();
  if (checker_.joinable()) checker_.join();
  if (link_) link_->stop();
}

cluster::LinkCounts ClusterBridge::linkCounts() const { return link_->counts(); }

const std::string& ClusterBridge::instanceId() const { return link_->instanceId(); }

std::string ClusterBridge::say(EnvelopeKind kind, const std::string& client, std::string body,
                               std::uint64_t request, std::string info) const {
  Envelope e;
  e.kind = kind;
  e.from = instanceId();
  e.client = client;
  e.request = request;
  e.info = std::move(info);
  e.body = std::move(body);
  return encodeEnvelope(e);
}

std::optional<std::string> ClusterBridge::bindingOf(const std::string& clientID) const {
  std::shared_lock lock(mu_);
  auto it = bindings_.find(clientID);
  if (it == bindings_.end()) return std::nullopt;
  return it->second.instance;
}

std::optional<std::string> ClusterBridge::remoteRoomOf(const std::string& clientID) const {
  std::shared_lock lock(mu_);
  auto it = bindings_.find(clientID);
  if (it == bindings_.end()) return std::nullopt;
  return it->second.roomID;
}

bool ClusterBridge::sharesLocked(const std::string& clientID, const std::string& instance) const {
  if (auto it = bindings_.find(clientID); it != bindings_.end() && it->second.instance == instance)
    return true;
  auto it = joining_.find(clientID);
  return it != joining_.end() && it->second.instance == instance;
}

// Changes to the tables that another instance must hear of are sent while
// the change is still under the lock: a check, which reads the tables under
// the same lock, then goes out after every message that the state it shows
// came from, and before every message of a later change.
void ClusterBridge::releaseElsewhere(const std::string& clientID) {
  std::unique_lock lock(mu_);
  auto it = bindings_.find(clientID);
  if (it == bindings_.end()) return;
  link_->send(it->second.instance, say(EnvelopeKind::Release, clientID));
  bindings_.erase(it);
}

ClusterBridge::Routed ClusterBridge::route(const std::shared_ptr<Client>& c, std::string_view type,
                                           ClusterRoute routing, const Json& payload, std::string_view text) {
  if (routing == ClusterRoute::WholeCluster) return {true, answerListRooms(c)};
  if (routing == ClusterRoute::Home) return {};
  if (std::string seated = c->roomID(); !seated.empty()) {
    std::shared_lock lock(mu_);
    // The room went to another instance a moment ago; this connection is
    // about to close, and the player comes back to it there.
    if (releasedRooms_.contains(seated)) return {true, std::nullopt};
  }
  auto where = bindingOf(c->id);
  bool seatsAnew = routing == ClusterRoute::NewRoom;
  if (routing == ClusterRoute::NamedRoom) {
    std::string roomID = util::str(payload, "room_id");
    // Test rooms are each instance's own; so is a room that lives here.
    seatsAnew = roomID.empty() || room::isTestRoom(roomID) || hub_.roomMgr->getRoom(roomID) != nullptr;
    if (!seatsAnew) return {true, joinElsewhere(c, std::string(type), payload, std::string(text))};
  }
  if (!where) return {};
  if (seatsAnew) {
    // Handled here; only a seat taken here gives up the one elsewhere.
    hub_.dispatchLocal(c, type, payload);
    if (!c->roomID().empty()) releaseElsewhere(c->id);
    return {true, std::nullopt};
  }
  link_->send(*where, say(EnvelopeKind::In, c->id, std::string(text), 0, sessionLine(*c)));
  return {true, std::nullopt};
}

bool ClusterBridge::routeAudio(const Client& c, std::string_view frame) {
  auto where = bindingOf(c.id);
  if (!where) return false;
  link_->send(*where, say(EnvelopeKind::Audio, c.id, std::string(frame)));
  return true;
}

void ClusterBridge::clientGone(const Client& c) {
  std::unique_lock lock(mu_);
  auto it = bindings_.find(c.id);
  if (it == bindings_.end()) return;
  link_->send(it->second.instance, say(EnvelopeKind::Gone, c.id));
  bindings_.erase(it);
}

Task<void> ClusterBridge::joinElsewhere(std::shared_ptr<Client> c, std::string type, Json payload,
                                        std::string text) {
  auto ex = co_await asio::this_coro::executor;
  auto lookup = [this, roomID = util::str(payload, "room_id")] { return locateRoom(roomID); };
  auto found = co_await reads_.read("a room's instance", settings_.verdictTimeout, lookup);
  std::optional<std::string> where;
  if (found) where = std::move(*found);
  if (found && !where) {
    // A room made a moment ago on another instance is listed at its next
    // directory write: one more look after that, before a refusal. A
    // directory that did not answer at all is not asked twice.
    asio::steady_timer pause(ex, settings_.directoryPeriod + std::chrono::milliseconds(50));
    co_await pause.async_wait(asio::use_awaitable);
    auto again = co_await reads_.read("a room's instance", settings_.verdictTimeout, lookup);
    if (again) where = std::move(*again);
  }
  if (!where) {
    // Nowhere in the cluster: refused here, in the usual words.
    hub_.dispatchLocal(c, type, payload);
    co_return;
  }
  std::uint64_t request = ++nextRequest_;
  auto pending = std::make_shared<PendingVerdict>(ex);
  pending->timer.expires_after(settings_.verdictTimeout);
  pending->client = c->id;
  {
    std::unique_lock lock(mu_);
    pending_[request] = pending;
    joining_[c->id] = Joining{request, *where};
    link_->send(*where, say(EnvelopeKind::In, c->id, std::move(text), request, sessionLine(*c)));
  }
  // Ends this join's record, if it is still this join's; false when the
  // join was severed meanwhile (its instance was reset or gone).
  auto endJoin = [this, id = c->id, request] {
    auto it = joining_.find(id);
    if (it == joining_.end() || it->second.request != request) return false;
    joining_.erase(it);
    return true;
  };
  boost::system::error_code ec;
  co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::optional<std::string> room;
  bool severed = false;
  bool heardRoom = false;
  {
    std::unique_lock lock(mu_);
    pending_.erase(request);
    room = pending->room;
    if (auto it = joining_.find(c->id); it != joining_.end() && it->second.request == request)
      heardRoom = it->second.heard;
    // A seat taken keeps the record until the binding replaces it below.
    if (!room || room->empty()) {
      endJoin();
    } else if (auto it = joining_.find(c->id); it == joining_.end() || it->second.request != request) {
      severed = true;
    }
  }
  if (severed) {
    // Seated there, but what this instance shared with that one was let go
    // meanwhile (the seat with it): the player has seen the room, and is
    // told it left.
    hub_.sendTo(*c, "room_left");
    co_return;
  }
  if (!room) {
    spdlog::info("Cluster: instance {} did not answer a join of {} in time", *where, c->id);
    if (heardRoom) {
      // It seated the player and showed them the room, but its verdict was
      // lost (dropped with an epoch found dead, say): the seat there is let
      // go of, and the player, who has seen the room, is told they left.
      link_->send(*where, say(EnvelopeKind::Release, c->id));
      hub_.sendTo(*c, "room_left");
      co_return;
    }
    // Nothing came from the room's instance (a late "yes" is given up when
    // it comes): refused in the usual words.
    hub_.dispatchLocal(c, type, payload);
    co_return;
  }
  // Refused there: the refusal came with the room's messages.
  if (room->empty()) co_return;
  auto before = bindingOf(c->id);
  if (!before) {
    leaveCurrentRoom(hub_, *c);
  } else if (*before != *where) {
    releaseElsewhere(c->id);
  }
  std::unique_lock lock(mu_);
  if (!endJoin()) {
    lock.unlock();
    hub_.sendTo(*c, "room_left");
    co_return;
  }
  bindings_[c->id] = Binding{*where, *room};
}

void ClusterBridge::passOn(std::string action, std::string target, std::string text) {
  const bool kick = action == "kick";
  Envelope e{.kind = EnvelopeKind::Operator,
             .from = instanceId(),
             .info = std::move(action),
             .body = std::move(text),
             .target = std::move(target)};
  std::string message = encodeEnvelope(e);
  if (kick) {
    std::shared_lock lock(mu_);
    if (auto it = proxies_.find(e.target); it != proxies_.end()) {
      link_->send(it->second->home, std::move(message));
      return;
    }
  }
  asio::co_spawn(hub_.io, sendToEveryOther(std::move(message)), asio::detached);
}

Task<void> ClusterBridge::sendToEveryOther(std::string message) {
  auto read = [link = link_.get()] { return link->readRooms(); };
  auto entries = co_await reads_.read("the live instances", kClusterReadBound, std::move(read));
  if (!entries || !entries->ok()) {
    spdlog::warn("Cluster: cannot read which instances run; an operator's action stays on this instance");
    co_return;
  }
  for (const auto& entry : **entries) {
    if (entry.id != instanceId()) link_->send(entry.id, message);
  }
}

Task<void> ClusterBridge::answerListRooms(std::shared_ptr<Client> c) {
  auto read = [this] { return listRooms(); };
  auto rooms = co_await reads_.read("the room directory", kClusterReadBound, std::move(read));
  // Without Redis, the rooms of this instance are still the truth about
  // this instance.
  hub_.sendTo(*c, "room_list", Json{{"rooms", rooms ? std::move(*rooms) : hub_.roomMgr->listRooms()}});
}

void ClusterBridge::noteBadValue(const std::string& instance, std::string_view what, bool whole,
                                 std::size_t dropped) const {
  {
    std::lock_guard lock(badMu_);
    if (!reportedBad_.insert(instance + " " + std::string(what)).second) return;
  }
  if (whole) {
    spdlog::warn("Cluster: the {} instance {} published is not what an instance writes; ignored", what,
                 instance);
  } else {
    spdlog::warn("Cluster: {} entries of the {} instance {} published were malformed; ignored", dropped, what,
                 instance);
  }
}

template <class F>
void ClusterBridge::forEachDirectory(const std::vector<cluster::InstanceEntry>& entries, F&& visit) const {
  for (const auto& entry : entries) {
    if (entry.id == instanceId() || entry.value.empty()) continue;
    std::size_t dropped = 0;
    auto d = readRemoteDirectory(entry.value, dropped);
    if (!d || dropped > 0) noteBadValue(entry.id, "room directory", !d, dropped);
    if (d) visit(entry.id, *d);
  }
}

Json ClusterBridge::listRooms() const {
  Json rows = hub_.roomMgr->listRooms();
  auto entries = link_->readRooms();
  if (!entries) {
    spdlog::info("Cluster: room directory unreadable, listing this instance's rooms only: {}",
                 entries.error().message);
    return rows;
  }
  forEachDirectory(*entries, [&](const std::string&, RemoteDirectory& d) {
    for (auto& row : d.rooms) rows.push_back(std::move(row));
  });
  return rows;
}

std::optional<std::string> ClusterBridge::locateRoom(const std::string& roomID) const {
  auto entries = link_->readRooms();
  if (!entries) return std::nullopt;
  std::optional<std::string> found;
  forEachDirectory(*entries, [&](const std::string& id, const RemoteDirectory& d) {
    for (const auto& row : d.rooms) {
      if (row["room_id"] == roomID) found = id;
    }
  });
  return found;
}

std::optional<room::SeatLocation> ClusterBridge::findRemoteSeat(const std::string& username) const {
  auto entries = link_->readRooms();
  if (!entries) return std::nullopt;
  std::optional<room::SeatLocation> found;
  forEachDirectory(*entries, [&](const std::string&, const RemoteDirectory& d) {
    if (auto it = d.seats.find(username); it != d.seats.end()) found = it->second;
  });
  return found;
}

ClusterBridge::Figures ClusterBridge::figures() const {
  Figures f;
  Json online = hub_.onlineClientsList();
  f.online = online.is_array() ? std::move(online) : Json::array();
  f.rooms = static_cast<std::int64_t>(hub_.roomMgr->roomCount());
  auto read = [this] { return link_->readPresence(); };
  auto answered = reads_.readHere("the online lists", kClusterReadBound, std::move(read));
  if (answered && answered->ok()) {
    for (const auto& entry : answered->value()) {
      if (entry.id == instanceId() || entry.value.empty()) continue;
      std::size_t dropped = 0;
      auto p = readRemotePresence(entry.value, dropped);
      if (!p || dropped > 0) noteBadValue(entry.id, "presence", !p, dropped);
      if (!p) continue;
      for (auto& row : p->online) f.online.push_back(std::move(row));
      f.rooms += p->rooms;
    }
  }
  f.onlineCount = static_cast<std::int64_t>(f.online.size());
  f.online = util::listOrNull(std::move(f.online));
  return f;
}

std::string ClusterBridge::directory() const {
  std::set<std::string> released;
  {
    std::shared_lock lock(mu_);
    released = releasedRooms_;
  }
  Json rows = Json::array();
  for (auto& row : hub_.roomMgr->listRooms()) {
    std::string id = util::str(row, "room_id");
    if (!room::isTestRoom(id) && !released.contains(id)) rows.push_back(std::move(row));
  }
  // Accounts' seats, so that a login anywhere can offer the way back.
  Json seats = Json::object();
  for (const auto& r : hub_.roomMgr->allRooms()) {
    if (room::isTestRoom(r->id) || released.contains(r->id)) continue;
    std::shared_lock lock(r->mu);
    for (const auto& [id, seat] : r->players) {
      if (!seat.isBot && !seat.username.empty()) seats[seat.username] = Json::array({r->id, id});
    }
  }
  return util::encode(Json{{"rooms", std::move(rows)}, {"seats", std::move(seats)}});
}

std::string ClusterBridge::presence() const {
  Json online = hub_.onlineClientsList();
  return util::encode(Json{{"online", online.is_null() ? Json::array() : std::move(online)},
                           {"rooms", static_cast<std::int64_t>(hub_.roomMgr->roomCount())}});
}

std::shared_ptr<ClusterBridge::Proxy> ClusterBridge::proxyFor(const Envelope& e) {
  std::unique_lock lock(mu_);
  auto& slot = proxies_[e.client];
  if (slot && slot->home == e.from) return slot;
  // New, or the client's home has changed (a stale stand-in is replaced).
  slot = newProxy(e.client, e.from);
  return slot;
}

std::shared_ptr<ClusterBridge::Proxy> ClusterBridge::newProxy(const std::string& clientID,
                                                              const std::string& home) {
  auto p = std::make_shared<Proxy>();
  p->client = std::make_shared<Client>(clientID, hub_.connectionLimits.sendBudgetBytes,
                                       hub_.connectionLimits.voiceQueueBytes);
  p->home = home;
  p->bridge = this;
  p->link = link_.get();
  p->self = instanceId();
  p->client->send->setWaker(p, &Proxy::wake);
  return p;
}

std::shared_ptr<ClusterBridge::Proxy> ClusterBridge::takeProxy(const std::string& clientID,
                                                               const std::string& home) {
  std::unique_lock lock(mu_);
  auto it = proxies_.find(clientID);
  if (it == proxies_.end() || it->second->home != home) return nullptr;
  auto p = std::move(it->second);
  proxies_.erase(it);
  return p;
}

// On the subscriber thread, in order with the home's next messages: a join
// that follows finds the seat given up.
void ClusterBridge::releaseStandIn(const std::shared_ptr<Proxy>& p) {
  leaveCurrentRoom(hub_, *p->client);
  p->client->send->close();
}

void ClusterBridge::onMessage(std::string_view sender, std::string_view bytes) {
  auto e = decodeEnvelope(bytes);
  if (!e) {
    spdlog::info("Cluster: a message that does not parse was dropped ({} bytes)", bytes.size());
    return;
  }
  // The link proved who sent the frame; an envelope speaking for another
  // instance inside it is not believed.
  if (e->from != sender) {
    spdlog::warn("Cluster: instance {} sent a message in the name of {}; dropped", sender, e->from);
    return;
  }
  if (e->from == instanceId()) return;
  switch (e->kind) {
    case EnvelopeKind::In:
      onIn(*e);
      break;
    case EnvelopeKind::Audio: {
      std::shared_ptr<Client> proxy;
      {
        std::shared_lock lock(mu_);
        if (auto it = proxies_.find(e->client); it != proxies_.end()) proxy = it->second->client;
      }
      if (proxy) hub_.relayAudio(proxy, e->body);
      break;
    }
    case EnvelopeKind::Gone:
      if (auto p = takeProxy(e->client, e->from)) {
        std::string roomID = p->client->roomID();
        handler::clientGone(hub_, p->client);
        // The seat is away now, with no stand-in: whoever resumes the match
        // waits for its player instead of rebinding it.
        if (auto m = hub_.findMatch(roomID)) {
          std::lock_guard lock(m->mu);
          matchChanged(*m);
        }
      }
      break;
    case EnvelopeKind::Release:
      if (auto p = takeProxy(e->client, e->from)) releaseStandIn(p);
      break;
    case EnvelopeKind::Out: {
      // Only the instance the player sits on (or is being seated on) speaks
      // for its room: what comes from anywhere else is a seat let go of.
      bool firstOfJoin = false;
      {
        std::shared_lock lock(mu_);
        if (!sharesLocked(e->client, e->from)) break;
        auto it = joining_.find(e->client);
        firstOfJoin = it != joining_.end() && it->second.instance == e->from && !it->second.heard;
      }
      if (firstOfJoin) {
        std::unique_lock lock(mu_);
        if (auto it = joining_.find(e->client); it != joining_.end() && it->second.instance == e->from)
          it->second.heard = true;
      }
      if (auto c = hub_.findClient(e->client)) {
        for (auto& m : e->messages) {
          if (m.binary) {
            c->send->pushAudio(std::move(m.data));
          } else {
            c->send->push(std::move(m.data));
          }
        }
      }
      break;
    }
    case EnvelopeKind::Check:
      onCheck(*e);
      break;
    case EnvelopeKind::Moved:
      onMoved(*e);
      break;
    case EnvelopeKind::Handover:
      spdlog::info("Cluster: instance {} is stopping and hands its matches over", e->from);
      takeOverFrom(e->from, true);
      break;
    case EnvelopeKind::Verdict:
      onVerdict(*e);
      break;
    case EnvelopeKind::Operator:
      asio::post(hub_.io, [this, op = std::move(*e)] { applyOperatorAction(hub_, op); });
      break;
    case EnvelopeKind::Unbound: {
      std::unique_lock lock(mu_);
      if (auto it = bindings_.find(e->client); it != bindings_.end() && it->second.instance == e->from)
        bindings_.erase(it);
      break;
    }
    case EnvelopeKind::Reset: {
      bool wasBound = false;
      {
        std::unique_lock lock(mu_);
        auto it = bindings_.find(e->client);
        if (it != bindings_.end() && it->second.instance == e->from) {
          bindings_.erase(it);
          wasBound = true;
        }
      }
      if (wasBound) {
        asio::post(hub_.io, [this, id = e->client] {
          if (auto c = hub_.findClient(id)) hub_.sendTo(*c, "room_left");
        });
      }
      break;
    }
  }
}

void ClusterBridge::onIn(Envelope& e) {
  {
    std::shared_lock lock(mu_);
    // Its room moved to another instance, which rebinds it: nothing here
    // answers for it any more, not even to say it sits nowhere.
    if (movedAway_.contains(e.client) && !proxies_.contains(e.client)) return;
  }
  auto p = proxyFor(e);
  // Every message carries the player's session fields: a login or a new
  // nickname at home counts here from the next message on, as it would on
  // one instance.
  if (e.info != p->session) {
    adoptSession(*p->client, e.info);
    p->session = e.info;
  }
  if (auto task = hub_.handleForwarded(p->client, e.body)) {
    // Homes forward no message that waits; should one come, it runs apart.
    asio::co_spawn(hub_.io, std::move(*task), asio::detached);
  }
  std::string seated = p->client->roomID();
  std::unique_lock lock(mu_);
  if (seated.empty()) {
    if (auto it = proxies_.find(e.client); it != proxies_.end() && it->second == p) proxies_.erase(it);
  }
  if (e.request != 0) {
    link_->send(e.from, say(EnvelopeKind::Verdict, e.client, seated, e.request));
  } else if (seated.empty()) {
    link_->send(e.from, say(EnvelopeKind::Unbound, e.client));
  }
}

void ClusterBridge::onVerdict(const Envelope& e) {
  std::shared_ptr<PendingVerdict> pending;
  {
    std::unique_lock lock(mu_);
    if (auto it = pending_.find(e.request); it != pending_.end()) {
      pending = it->second;
      pending->room = e.body;
    }
  }
  if (pending) {
    // The timer belongs to the waiting client's loop.
    asio::post(pending->timer.get_executor(), [pending] { pending->timer.cancel(); });
    return;
  }
  // Too late: the player was told no and may be seated elsewhere by now.
  if (!e.body.empty()) link_->send(e.from, say(EnvelopeKind::Release, e.client));
}

ClusterBridge::Severed ClusterBridge::severAll(const std::string& instance, bool keepBindings) {
  Severed s;
  auto concerned = [&](const std::string& id) { return instance.empty() || id == instance; };
  std::unique_lock lock(mu_);
  for (auto it = bindings_.begin(); it != bindings_.end();) {
    if (keepBindings && concerned(it->second.instance)) {
      if (!it->second.orphanedSince) it->second.orphanedSince = std::chrono::steady_clock::now();
      ++it;
    } else if (concerned(it->second.instance)) {
      s.seatedThere.push_back(it->first);
      it = bindings_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = joining_.begin(); it != joining_.end();) {
    if (concerned(it->second.instance)) {
      s.joiningThere.push_back(it->first);
      it = joining_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = proxies_.begin(); it != proxies_.end();) {
    if (concerned(it->second->home)) {
      s.fromThere.push_back(std::move(it->second));
      it = proxies_.erase(it);
    } else {
      ++it;
    }
  }
  return s;
}

void ClusterBridge::letGo(Severed s, bool standInsAsDropped) {
  // The rooms and matches are touched on an event loop, not the outbox's.
  // A join under way finds itself severed when its verdict comes and tells
  // its player then.
  asio::post(hub_.io, [this, s = std::move(s), standInsAsDropped] {
    // Their rooms are lost: the players are back in the lobby, as after a
    // leave.
    for (const auto& id : s.seatedThere) {
      if (auto c = hub_.findClient(id)) hub_.sendTo(*c, "room_left");
    }
    for (const auto& p : s.fromThere) {
      if (standInsAsDropped) {
        // Their players' connections are lost, as for any dropped one.
        handler::clientGone(hub_, p->client);
      } else {
        leaveCurrentRoom(hub_, *p->client);
        p->client->send->close();
      }
    }
  });
}

void ClusterBridge::onInstanceGone(const std::string& instance) {
  // Its running matches are taken over by one of the live instances, which
  // then rebinds the players seated in them from here: until then, or
  // until it is clear that nobody will, they keep their binding.
  takeOverFrom(instance, false);
  auto s = severAll(instance, true);
  if (s.seatedThere.empty() && s.fromThere.empty() && s.joiningThere.empty()) return;
  spdlog::info("Cluster: instance {} is gone: {} joins lost, {} seats here lost their connection", instance,
               s.joiningThere.size(), s.fromThere.size());
  letGo(std::move(s), true);
}

void ClusterBridge::onFenced() {
  // The others took this instance for dead: they have let go of its players
  // and its stand-ins there, and ignore what it said before. Everything it
  // shared with them is gone as if they had died, and nothing is said to
  // them about it (they know).
  auto s = severAll("");
  {
    std::lock_guard lock(checkMu_);
    lookForTaken_ = true;
  }
  checkWake_.notify_all();
  spdlog::warn(
      "Cluster: the other instances took this one for dead: {} players lost their room elsewhere, {} seats "
      "here lost their connection",
      s.seatedThere.size() + s.joiningThere.size(), s.fromThere.size());
  letGo(std::move(s), true);
}

void ClusterBridge::onSendsDropped(const std::string& instance) {
  resetWith(instance, "messages to instance " + instance + " were lost");
}

void ClusterBridge::onGap(const std::string& instance) {
  resetWith(instance, "messages from instance " + instance + " were lost");
}

void ClusterBridge::resetWith(const std::string& instance, std::string_view why) {
  // What went between the two instances has holes: no player there or here
  // can trust their view of a room between them. Both ends start again from
  // the lobby, and each player is told.
  auto s = severAll(instance);
  if (s.seatedThere.empty() && s.fromThere.empty() && s.joiningThere.empty()) return;
  spdlog::warn("Cluster: {}: {} players here and {} seats there reset", why,
               s.seatedThere.size() + s.joiningThere.size(), s.fromThere.size());
  for (const auto* ids : {&s.seatedThere, &s.joiningThere}) {
    for (const auto& id : *ids) link_->send(instance, say(EnvelopeKind::Release, id));
  }
  for (const auto& p : s.fromThere) link_->send(instance, say(EnvelopeKind::Reset, p->client->id));
  letGo(std::move(s), false);
}

bool ClusterBridge::endStandIn(const std::string& clientID) {
  std::shared_ptr<Proxy> p;
  {
    std::unique_lock lock(mu_);
    auto it = proxies_.find(clientID);
    if (it == proxies_.end()) return false;
    p = it->second;
  }
  resetProxy(p);
  return true;
}

void ClusterBridge::resetProxy(const std::shared_ptr<Proxy>& p) {
  {
    std::unique_lock lock(mu_);
    auto it = proxies_.find(p->client->id);
    if (it == proxies_.end() || it->second != p) return;
    proxies_.erase(it);
    link_->send(p->home, say(EnvelopeKind::Reset, p->client->id));
  }
  asio::post(hub_.io, [this, p] {
    leaveCurrentRoom(hub_, *p->client);
    p->client->send->close();
  });
}

void ClusterBridge::runChecker() {
  auto period = settings_.checkPeriod.count() > 0 ? settings_.checkPeriod : settings_.ttl;
  auto nextCheck = std::chrono::steady_clock::now() + period;
  std::unique_lock lock(checkMu_);
  for (;;) {
    // The room ID pool is looked at more often than the checks go: new
    // rooms take from it at any moment, and must never wait for Redis.
    auto until = std::min(nextCheck, std::chrono::steady_clock::now() + kRoomIdLook);
    checkWake_.wait_until(lock, until, [this] { return checkStop_ || !takeFrom_.empty() || lookForTaken_; });
    if (checkStop_) return;
    std::vector<std::pair<std::string, bool>> takeFrom;
    takeFrom.swap(takeFrom_);
    bool lookForTaken = std::exchange(lookForTaken_, false);
    lock.unlock();
    for (const auto& [instance, stopping] : takeFrom) takeOver(instance, stopping);
    if (lookForTaken) dropTakenRooms();
    letGoOfOrphans();
    if (roomIds_->low()) refillRoomIds();
    if (auto now = std::chrono::steady_clock::now(); now >= nextCheck) {
      link_->post([this](cluster::Link::Outbox& out) { sendChecks(out); });
      nextCheck = now + period;
    }
    lock.lock();
  }
}

void ClusterBridge::refillRoomIds() {
  auto err = roomIds_->refill();
  // One line per outage: while Redis is away new rooms draw their IDs here
  // alone, unique on this instance but not checked against the others.
  if (err && !roomIdsFailing_) {
    spdlog::warn("Cluster: cannot hold room IDs for the cluster ({}); new rooms draw their own",
                 err->message);
  } else if (!err && roomIdsFailing_) {
    spdlog::info("Cluster: room IDs held for the cluster again");
  }
  roomIdsFailing_ = err.has_value();
}

void ClusterBridge::sendChecks(cluster::Link::Outbox& out) {
  std::unordered_map<std::string, Envelope> checks;
  auto checkFor = [&](const std::string& instance) -> Envelope& {
    auto& e = checks[instance];
    e.kind = EnvelopeKind::Check;
    return e;
  };
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, b] : bindings_) checkFor(b.instance).seatedThere.push_back(id);
    for (const auto& [id, j] : joining_) checkFor(j.instance).seatedThere.push_back(id);
    for (const auto& [id, p] : proxies_) checkFor(p->home).standIns.push_back(id);
  }
  for (auto& [instance, e] : checks) {
    e.from = instanceId();
    out.publish(instance, encodeEnvelope(e));
  }
}

// Whether the two instances agree on what they share. Messages each way
// keep their order, and every change that the other instance must hear of
// is sent under the same lock as the tables a check is read from: so a
// check shows everything that the messages before it did, and the receiver
// has handled those messages before the check. A disagreement is then
// either a message lost, or one still on its way in the other direction
// (a verdict that has not arrived, a release sent just after the check was
// read), and such a message arrives within a round trip. A join under way
// counts as a seat on both sides (the home lists it, and accepts the stand-in
// that it makes), and a reset reaches only a binding already made, never a
// join under way. What disagrees in two checks a whole period apart is
// therefore no message in flight but a loss, and only that is repaired.
void ClusterBridge::onCheck(const Envelope& e) {
  const std::string& peer = e.from;
  std::unordered_set<std::string> seatedHere(e.seatedThere.begin(), e.seatedThere.end());
  std::unordered_set<std::string> standInsThere(e.standIns.begin(), e.standIns.end());
  std::set<std::string> found;
  {
    std::shared_lock lock(mu_);
    // Stand-ins here for the peer's players: each one seated by the peer.
    for (const auto& [id, p] : proxies_) {
      if (p->home == peer && !seatedHere.contains(id)) found.insert("s" + id);
    }
    for (const auto& id : e.seatedThere) {
      auto it = proxies_.find(id);
      if (it == proxies_.end() || it->second->home != peer) found.insert("n" + id);
    }
    // Players of this instance seated with the peer: each one a stand-in
    // there. A join under way is not seated yet, and may have no stand-in.
    for (const auto& [id, b] : bindings_) {
      if (b.instance == peer && !standInsThere.contains(id)) found.insert("b" + id);
    }
    for (const auto& id : e.standIns) {
      if (!sharesLocked(id, peer)) found.insert("u" + id);
    }
  }
  auto now = std::chrono::steady_clock::now();
  auto period = settings_.checkPeriod.count() > 0 ? settings_.checkPeriod : settings_.ttl;
  auto& last = suspects_[peer];
  // The last check must be the one before this, not one from long ago.
  bool recent = now - last.at < period * 3;
  std::vector<std::string> confirmed;
  if (recent) {
    for (const auto& key : found) {
      if (last.found.contains(key)) confirmed.push_back(key);
    }
  }
  last.at = now;
  last.found = std::move(found);
  if (confirmed.empty()) return;

  std::size_t here = 0;
  std::size_t there = 0;
  std::vector<std::string> toldLeft;
  for (const auto& key : confirmed) {
    std::string id = key.substr(1);
    switch (key[0]) {
      case 's':  // a stand-in whose home has let go of it: as a release
        if (auto p = takeProxy(id, peer)) {
          releaseStandIn(p);
          ++here;
        }
        break;
      case 'n': {  // the peer's player sits here in nothing: it is reset
        std::unique_lock lock(mu_);
        auto it = proxies_.find(id);
        if (it == proxies_.end() || it->second->home != peer) {
          link_->send(peer, say(EnvelopeKind::Reset, id));
          ++there;
        }
        break;
      }
      case 'b': {  // a player of this instance whose seat there is gone
        std::unique_lock lock(mu_);
        auto it = bindings_.find(id);
        if (it != bindings_.end() && it->second.instance == peer) {
          bindings_.erase(it);
          toldLeft.push_back(id);
          ++here;
        }
        break;
      }
      case 'u': {  // a stand-in there for a player who sits there no more
        std::unique_lock lock(mu_);
        if (!sharesLocked(id, peer)) {
          link_->send(peer, say(EnvelopeKind::Release, id));
          ++there;
        }
        break;
      }
    }
  }
  if (here + there == 0) return;
  spdlog::warn("Cluster: instance {} and this one disagreed on {} seats; repaired ({} here, {} there)", peer,
               here + there, here, there);
  if (!toldLeft.empty()) {
    asio::post(hub_.io, [this, toldLeft = std::move(toldLeft)] {
      for (const auto& id : toldLeft) {
        if (auto c = hub_.findClient(id)) hub_.sendTo(*c, "room_left");
      }
    });
  }
}

}  // namespace quorlane::handler
