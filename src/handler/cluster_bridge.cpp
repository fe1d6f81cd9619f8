#include "handler/cluster_bridge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "cluster/link.hpp"
#include "handler/cluster_envelope.hpp"
#include "handler/cluster_values.hpp"
#include "handler/leave.hpp"
#include "handler/presence.hpp"
#include "room/room.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace quorlane::handler {

namespace asio = boost::asio;

namespace {

// Messages every instance answers for its own clients, wherever they sit.
constexpr std::array<std::string_view, 7> kHomeTypes = {
    "heartbeat", "register", "login", "logout", "change_password", "update_profile", "get_profile"};

bool isHomeType(std::string_view type) {
  for (auto t : kHomeTypes) {
    if (t == type) return true;
  }
  return false;
}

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
  std::optional<std::string> room;  // guarded by the bridge's mutex
};

// The stand-in, on the room's instance, for a client of another instance.
// Its queue's writer publishes what the room sends it to the home.
struct ClusterBridge::Proxy : std::enable_shared_from_this<ClusterBridge::Proxy> {
  std::shared_ptr<Client> client;
  std::string home;
  ClusterBridge* bridge = nullptr;
  cluster::Link* link = nullptr;
  std::string self;
  // The session fields last adopted, as the home sent them.
  std::string session;

  static void wake(const std::shared_ptr<void>& target) {
    auto p = std::static_pointer_cast<Proxy>(target);
    p->link->post([p](cluster::Link::Outbox& out) { p->flush(out); });
  }

  // On the outbox thread: everything queued goes out as one message, and
  // again until the queue is idle, so a push meanwhile wakes a new flush.
  void flush(cluster::Link::Outbox& out) {
    std::vector<util::OutMessage> batch;
    while (client->send->drain(batch)) {
      out.publish(home, encodeOut(self, client->id, batch));
      for (const auto& m : batch) client->send->written(m);
      batch.clear();
    }
    if (client->send->overflowed()) {
      // An overflowed queue takes nothing more: the player would hear no
      // more of the room, so the seat goes and the home tells the player.
      spdlog::info("Cluster: messages for {} on instance {} overflowed its queue", client->id, home);
      bridge->resetProxy(shared_from_this());
    }
  }
};

ClusterBridge::ClusterBridge(Hub& hub, ClusterSettings settings)
    : hub_(hub), settings_(std::move(settings)) {}

util::Result<std::unique_ptr<ClusterBridge>> ClusterBridge::open(Hub& hub, ClusterSettings settings) {
  std::unique_ptr<ClusterBridge> bridge(new ClusterBridge(hub, std::move(settings)));
  ClusterBridge* b = bridge.get();
  cluster::LinkSettings link{.redisUrl = b->settings_.redisUrl,
                             .instanceId = drawInstanceID(),
                             .record = b->settings_.record,
                             .ttl = b->settings_.ttl,
                             .directoryPeriod = b->settings_.directoryPeriod,
                             .awayLimit = b->settings_.awayLimit};
  cluster::LinkCallbacks callbacks{
      .onMessage = [b](std::string_view m) { b->onMessage(m); },
      .directory = [b] { return b->directory(); },
      .presence = [b] { return b->presence(); },
      .onInstanceGone = [b](const std::string& id) { b->onInstanceGone(id); },
      .onSendsDropped = [b](const std::string& id) { b->onSendsDropped(id); },
  };
  auto opened = cluster::Link::open(std::move(link), std::move(callbacks));
  if (!opened) return opened.error();
  bridge->link_ = std::move(*opened);
  return bridge;
}

ClusterBridge::~ClusterBridge() { stop(); }

void ClusterBridge::stop() {
  if (link_) link_->stop();
}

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

void ClusterBridge::releaseElsewhere(const std::string& clientID) {
  std::string where;
  {
    std::unique_lock lock(mu_);
    auto it = bindings_.find(clientID);
    if (it == bindings_.end()) return;
    where = std::move(it->second.instance);
    bindings_.erase(it);
  }
  link_->send(where, say(EnvelopeKind::Release, clientID));
}

ClusterBridge::Routed ClusterBridge::route(const std::shared_ptr<Client>& c, std::string_view type,
                                           const Json& payload, std::string_view text) {
  if (type == "list_rooms") return {true, answerListRooms(c)};
  if (isHomeType(type)) return {};
  auto where = bindingOf(c->id);
  bool seatsAnew = type == "create_room" || type == "create_bot_room";
  if (type == "join_room" || type == "rejoin_room") {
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
  std::string where;
  {
    std::unique_lock lock(mu_);
    auto it = bindings_.find(c.id);
    if (it == bindings_.end()) return;
    where = std::move(it->second.instance);
    bindings_.erase(it);
  }
  link_->send(where, say(EnvelopeKind::Gone, c.id));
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
  {
    std::unique_lock lock(mu_);
    pending_[request] = pending;
  }
  link_->send(*where, say(EnvelopeKind::In, c->id, std::move(text), request, sessionLine(*c)));
  boost::system::error_code ec;
  co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::optional<std::string> room;
  {
    std::unique_lock lock(mu_);
    pending_.erase(request);
    room = pending->room;
  }
  if (!room) {
    // The room's instance did not answer in time (a late "yes" is given up
    // when it comes): refused in the usual words.
    spdlog::info("Cluster: instance {} did not answer a join of {} in time", *where, c->id);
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
  bindings_[c->id] = Binding{*where, *room};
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
  Json rows = Json::array();
  for (auto& row : hub_.roomMgr->listRooms()) {
    if (!room::isTestRoom(util::str(row, "room_id"))) rows.push_back(std::move(row));
  }
  // Accounts' seats, so that a login anywhere can offer the way back.
  Json seats = Json::object();
  for (const auto& r : hub_.roomMgr->allRooms()) {
    if (room::isTestRoom(r->id)) continue;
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
  auto p = std::make_shared<Proxy>();
  p->client = std::make_shared<Client>(e.client, hub_.connectionLimits.sendBudgetBytes,
                                       hub_.connectionLimits.voiceQueueBytes);
  p->home = e.from;
  p->bridge = this;
  p->link = link_.get();
  p->self = instanceId();
  p->client->send->setWaker(p, &Proxy::wake);
  slot = p;
  return p;
}

std::shared_ptr<ClusterBridge::Proxy> ClusterBridge::takeProxy(const std::string& clientID) {
  std::unique_lock lock(mu_);
  auto it = proxies_.find(clientID);
  if (it == proxies_.end()) return nullptr;
  auto p = std::move(it->second);
  proxies_.erase(it);
  return p;
}

void ClusterBridge::onMessage(std::string_view bytes) {
  auto e = decodeEnvelope(bytes);
  if (!e) {
    spdlog::info("Cluster: a message that does not parse was dropped ({} bytes)", bytes.size());
    return;
  }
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
      if (auto p = takeProxy(e->client)) handler::clientGone(hub_, p->client);
      break;
    case EnvelopeKind::Release:
      if (auto p = takeProxy(e->client)) {
        leaveCurrentRoom(hub_, *p->client);
        p->client->send->close();
      }
      break;
    case EnvelopeKind::Out:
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
    case EnvelopeKind::Verdict:
      onVerdict(*e);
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
  if (seated.empty()) {
    std::unique_lock lock(mu_);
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

ClusterBridge::Severed ClusterBridge::severAll(const std::string& instance) {
  Severed s;
  std::unique_lock lock(mu_);
  for (auto it = bindings_.begin(); it != bindings_.end();) {
    if (it->second.instance == instance) {
      s.seatedThere.push_back(it->first);
      it = bindings_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = proxies_.begin(); it != proxies_.end();) {
    if (it->second->home == instance) {
      s.fromThere.push_back(std::move(it->second));
      it = proxies_.erase(it);
    } else {
      ++it;
    }
  }
  return s;
}

void ClusterBridge::onInstanceGone(const std::string& instance) {
  auto [seatedThere, fromThere] = severAll(instance);
  if (seatedThere.empty() && fromThere.empty()) return;
  spdlog::info(
      "Cluster: instance {} is gone: {} players lost their room, {} seats here lost their connection",
      instance, seatedThere.size(), fromThere.size());
  // The rooms and matches are touched on an event loop, not the outbox's.
  asio::post(hub_.io, [this, seatedThere = std::move(seatedThere), fromThere = std::move(fromThere)] {
    // Its rooms are lost: their players are back in the lobby, as after a
    // leave.
    for (const auto& id : seatedThere) {
      if (auto c = hub_.findClient(id)) hub_.sendTo(*c, "room_left");
    }
    // Its players' connections are lost, as for any dropped connection.
    for (const auto& p : fromThere) handler::clientGone(hub_, p->client);
  });
}

void ClusterBridge::onSendsDropped(const std::string& instance) {
  // What went to that instance has holes: no player there or here can trust
  // their view of a room between the two. Both ends start again from the
  // lobby, and each player is told.
  auto [seatedThere, fromThere] = severAll(instance);
  if (seatedThere.empty() && fromThere.empty()) return;
  spdlog::warn("Cluster: messages to instance {} were lost: {} players here and {} seats there reset",
               instance, seatedThere.size(), fromThere.size());
  for (const auto& id : seatedThere) link_->send(instance, say(EnvelopeKind::Release, id));
  for (const auto& p : fromThere) link_->send(instance, say(EnvelopeKind::Reset, p->client->id));
  asio::post(hub_.io, [this, seatedThere = std::move(seatedThere), fromThere = std::move(fromThere)] {
    for (const auto& id : seatedThere) {
      if (auto c = hub_.findClient(id)) hub_.sendTo(*c, "room_left");
    }
    for (const auto& p : fromThere) {
      leaveCurrentRoom(hub_, *p->client);
      p->client->send->close();
    }
  });
}

void ClusterBridge::resetProxy(const std::shared_ptr<Proxy>& p) {
  {
    std::unique_lock lock(mu_);
    auto it = proxies_.find(p->client->id);
    if (it == proxies_.end() || it->second != p) return;
    proxies_.erase(it);
  }
  link_->send(p->home, say(EnvelopeKind::Reset, p->client->id));
  asio::post(hub_.io, [this, p] {
    leaveCurrentRoom(hub_, *p->client);
    p->client->send->close();
  });
}

}  // namespace quorlane::handler
