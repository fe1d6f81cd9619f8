// Running matches outlive their instance. The room's instance writes each
// match's record to Redis after every accepted change, as a value it holds
// (cluster/held_values.hpp); when the instance dies, or stops and says so,
// each live instance tries to take its rooms over, one wins each room, and
// resumes the match from the record. The players seated from other
// instances are rebound there without leaving their seat ("moved"); those
// whose own instance went come back as after a dropped connection.

#include <boost/asio/post.hpp>

#include <future>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "handler/cluster_bridge.hpp"
#include "handler/cluster_envelope.hpp"
#include "handler/cluster_proxy.hpp"
#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "handler/match_record.hpp"
#include "handler/match_save.hpp"
#include "handler/presence.hpp"
#include "room/room.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace asio = boost::asio;

namespace {

// Far more than any match's record; a value past it is not written, so
// that one room can never fill Redis or stall the outbox.
constexpr std::size_t kMostRecordBytes = 256 * 1024;
constexpr std::chrono::milliseconds kHandoverLook{50};

}  // namespace

std::chrono::milliseconds ClusterBridge::orphanHold() const { return settings_.ttl; }

void ClusterBridge::matchChanged(const Match& m) {
  if (room::isTestRoom(m.roomID)) return;
  {
    std::lock_guard lock(changedMu_);
    if (!changed_.insert(m.roomID).second) return;  // a job to make it is on its way
  }
  link_->post([this, roomID = m.roomID](cluster::Link::Outbox&) {
    {
      std::lock_guard lock(changedMu_);
      changed_.erase(roomID);
    }
    // The match as it stands now, with every change made since it asked;
    // one that ended meanwhile has no record to write.
    auto match = hub_.findMatch(roomID);
    if (!match) return;
    std::lock_guard lock(match->mu);
    if (hub_.findMatch(roomID) == match) writeRecord(*match);
  });
}

void ClusterBridge::writeRecord(const Match& m) {
  // The instance each player seated from elsewhere is at: whoever resumes
  // the match rebinds them there.
  Json homes = Json::object();
  {
    std::shared_lock lock(mu_);
    if (releasedRooms_.contains(m.roomID)) return;
    for (const auto& p : m.engine->players) {
      if (auto it = proxies_.find(p.id); it != proxies_.end()) homes[p.id] = it->second->home;
    }
  }
  // The homes and the time of writing on the first line, then the match's
  // record as it stands.
  auto writtenMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string value = util::encode(Json{{"homes", std::move(homes)}, {"written_ms", writtenMs}});
  value.push_back('\n');
  value += encodeMatchRecord(recordOf(hub_, m), *m.engine);
  if (value.size() > kMostRecordBytes) {
    spdlog::warn("Cluster: the record of room {} is {} bytes, past {}; not written", m.roomID, value.size(),
                 kMostRecordBytes);
    return;
  }
  link_->writeHeld(m.roomID, std::move(value));
}

void ClusterBridge::matchGone(const std::string& roomID) {
  if (room::isTestRoom(roomID)) return;
  {
    std::shared_lock lock(mu_);
    // Another instance runs it now: its record is that one's.
    if (releasedRooms_.contains(roomID)) return;
  }
  link_->dropHeld(roomID);
}

void ClusterBridge::takeOverFrom(const std::string& instance, bool stopping) {
  if (handingOver_) return;
  {
    std::lock_guard lock(checkMu_);
    takeFrom_.emplace_back(instance, stopping);
  }
  checkWake_.notify_all();
}

void ClusterBridge::takeOver(const std::string& instance, bool stopping) {
  if (handingOver_) return;
  if (!stopping) {
    // Found dead because it registered anew (it was fenced): what it holds
    // now it holds under its new epoch, alive.
    auto live = link_->readRooms();
    if (!live.ok()) {
      // Tried again at the checker's next round (each read waits a bound).
      spdlog::warn("Cluster: cannot read which instances run: {}", live.error().message);
      takeOverFrom(instance, stopping);
      return;
    }
    for (const auto& entry : *live) {
      if (entry.id == instance) return;
    }
  }
  auto names = link_->heldBy(instance);
  if (!names.ok()) {
    spdlog::warn("Cluster: cannot read the matches of instance {}: {}", instance, names.error().message);
    takeOverFrom(instance, stopping);
    return;
  }
  for (const auto& name : *names) {
    auto value = link_->takeHeld(instance, name);
    if (!value.ok()) {
      spdlog::warn("Cluster: cannot take room {} over from instance {}: {}", name, instance,
                   value.error().message);
      continue;
    }
    // Another instance was first.
    if (!*value) continue;
    asio::post(hub_.io, [this, name, v = std::move(**value), instance] { resume(name, v, instance); });
  }
}

void ClusterBridge::resume(const std::string& name, const std::string& value, const std::string& from) {
  auto newline = value.find('\n');
  Json head =
      newline == std::string::npos ? Json() : util::decode(std::string_view(value).substr(0, newline));
  Json homes = head.is_object() && head.contains("homes") ? head["homes"] : Json();
  if (!homes.is_object()) {
    spdlog::warn("Cluster: the record of room {} from instance {} does not read; the match is lost", name,
                 from);
    link_->dropHeld(name);
    return;
  }
  {
    std::unique_lock lock(mu_);
    releasedRooms_.erase(name);
  }
  // The players seated from instances that still run keep their seats, and
  // sit again at once: those of other instances through a stand-in here,
  // those of this one (still bound to the room where it was) directly.
  std::set<std::string> present;
  for (const auto& [id, home] : homes.items()) {
    if (!home.is_string() || home.get<std::string>() == from) continue;
    if (home.get<std::string>() == instanceId()) {
      std::shared_lock lock(mu_);
      auto it = bindings_.find(id);
      if (it == bindings_.end() || it->second.instance != from || it->second.roomID != name) continue;
    }
    present.insert(id);
  }
  auto decoded = decodeMatchRecord(std::string_view(value).substr(newline + 1));
  util::MaybeError refused;
  if (!decoded) {
    refused = decoded.error();
  } else {
    refused = restoreMatch(hub_, std::move(*decoded), present);
  }
  std::shared_ptr<Match> m = refused ? nullptr : hub_.findMatch(name);
  auto room = hub_.roomMgr->getRoom(name);
  if (!m || !room) {
    spdlog::warn("Cluster: the match of room {} from instance {} cannot be resumed: {}", name, from,
                 refused ? refused->message : std::string("it ended at once"));
    link_->dropHeld(name);
    return;
  }
  std::size_t rebound = 0;
  {
    // The players whose instances still run sit again at once, before the
    // match moves on for them.
    std::lock_guard matchLock(m->mu);
    std::vector<std::pair<std::string, std::string>> seats;  // seat, its player's instance
    {
      std::shared_lock lock(room->mu);
      for (const auto& [id, seat] : room->players) {
        if (present.contains(id)) seats.emplace_back(id, homes[id].get<std::string>());
      }
    }
    // Seats its player back in it; false when that player has moved on.
    auto rebind = [&](const std::string& id, const std::string& home, const room::Player& seat) {
      std::shared_ptr<Client> client;
      if (home == instanceId()) {
        // A player of this instance, still bound to the room where it was.
        client = hub_.findClient(id);
        if (!client) return false;
        std::unique_lock lock(mu_);
        auto it = bindings_.find(id);
        if (it == bindings_.end() || it->second.instance != from || it->second.roomID != name) return false;
        bindings_.erase(it);
      } else {
        auto p = newProxy(id, home);
        client = p->client;
        client->updateInfo([&](Client::Info& info) {
          info.username = seat.username;
          info.nickname = seat.nickname;
        });
        std::unique_lock lock(mu_);
        movedAway_.erase(id);
        proxies_[id] = p;
        Envelope moved{
            .kind = EnvelopeKind::Moved, .from = instanceId(), .client = id, .info = from, .body = name};
        link_->send(home, encodeEnvelope(moved));
      }
      {
        std::unique_lock roomLock(room->mu);
        auto it = room->players.find(id);
        if (it == room->players.end()) return false;
        it->second.send = client->send;
      }
      client->setRoomID(name);
      hub_.seatOnRoomLoop(client, *room);
      return true;
    };
    for (const auto& [id, home] : seats) {
      room::Player seat;
      {
        std::shared_lock lock(room->mu);
        auto it = room->players.find(id);
        if (it == room->players.end()) continue;
        seat = it->second;
      }
      if (rebind(id, home, seat)) {
        ++rebound;
        continue;
      }
      // Gone meanwhile: the seat waits for its player as after a dropped
      // connection.
      hub_.roomMgr->disconnectPlayer(name, id);
      awaitReturn(hub_, name, id, seat.nickname);
    }
    // Everybody still seated sees the match as it stands, and whom it waits
    // for; the record is this instance's from now on.
    broadcastSnapshots(hub_, *m);
    m->announcedWait = Wait{};
    announceWait(hub_, *m);
  }
  broadcastRoomState(*room);
  driveMatch(hub_, m);
  // How long the match stood still, for the operator: since its last record
  // (with the two instances' clocks as far apart as they are).
  auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  auto still = nowMs - util::num(head, "written_ms");
  spdlog::info(
      "Cluster: room {} taken over from instance {}; its match goes on here, {} players rebound, {} ms "
      "after its last record",
      name, from, rebound, still);
}

void ClusterBridge::releaseRoom(const std::string& roomID, bool tellPlayers) {
  std::vector<std::shared_ptr<Proxy>> standIns;
  {
    std::unique_lock lock(mu_);
    releasedRooms_.insert(roomID);
    for (auto it = proxies_.begin(); it != proxies_.end();) {
      if (it->second->client->roomID() == roomID) {
        movedAway_.insert(it->first);
        standIns.push_back(std::move(it->second));
        it = proxies_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (auto m = hub_.findMatch(roomID)) {
    std::lock_guard lock(m->mu);
    // Its continuation and timers find it gone and stop.
    hub_.eraseMatch(roomID, m);
  }
  std::vector<std::string> seats;
  if (auto room = hub_.roomMgr->getRoom(roomID)) {
    std::shared_lock lock(room->mu);
    seats = room->playerOrder;
  }
  for (const auto& id : seats) hub_.roomMgr->leaveRoom(roomID, id);
  for (const auto& p : standIns) {
    p->client->setRoomID("");
    p->client->send->close();
  }
  if (!tellPlayers) return;
  for (const auto& id : seats) {
    auto c = hub_.findClient(id);
    if (!c || c->roomID() != roomID) continue;
    c->setRoomID("");
    hub_.sendTo(*c, "room_left");
  }
}

void ClusterBridge::onMoved(const Envelope& e) {
  std::unique_lock lock(mu_);
  auto it = bindings_.find(e.client);
  if (it != bindings_.end() && it->second.instance == e.info && it->second.roomID == e.body) {
    it->second = Binding{e.from, e.body, std::nullopt};
    return;
  }
  // The player has moved on (or was told it left): the seat there goes.
  link_->send(e.from, say(EnvelopeKind::Release, e.client));
}

void ClusterBridge::letGoOfOrphans() {
  std::vector<std::string> orphans;
  auto now = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(mu_);
    for (auto it = bindings_.begin(); it != bindings_.end();) {
      if (it->second.orphanedSince && now - *it->second.orphanedSince >= orphanHold()) {
        orphans.push_back(it->first);
        it = bindings_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (orphans.empty()) return;
  spdlog::info("Cluster: {} players lost their room: its instance died and nobody took it over",
               orphans.size());
  asio::post(hub_.io, [this, orphans = std::move(orphans)] {
    for (const auto& id : orphans) {
      if (auto c = hub_.findClient(id)) hub_.sendTo(*c, "room_left");
    }
  });
}

void ClusterBridge::dropTakenRooms() {
  std::vector<std::string> rooms;
  for (const auto& r : hub_.roomMgr->allRooms()) {
    if (!room::isTestRoom(r->id) && hub_.findMatch(r->id)) rooms.push_back(r->id);
  }
  auto holders = link_->holdersOf(rooms);
  if (!holders.ok()) return;
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    const std::string& holder = (*holders)[i];
    if (holder.empty() || holder == instanceId()) continue;
    spdlog::warn("Cluster: room {} was taken over by instance {}; it goes here", rooms[i], holder);
    asio::post(hub_.io, [this, name = rooms[i]] { releaseRoom(name, true); });
  }
}

void ClusterBridge::handOver() {
  handingOver_ = true;
  auto started = std::chrono::steady_clock::now();
  auto frozen = std::make_shared<std::promise<std::vector<std::string>>>();
  auto rooms = frozen->get_future();
  asio::post(hub_.io, [this, frozen] {
    std::vector<std::string> ids;
    for (const auto& r : hub_.roomMgr->allRooms()) {
      if (room::isTestRoom(r->id)) continue;
      auto m = hub_.findMatch(r->id);
      if (!m) continue;
      {
        // The last record; nothing of the match changes here after it.
        std::lock_guard lock(m->mu);
        writeRecord(*m);
      }
      ids.push_back(r->id);
      releaseRoom(r->id, false);
    }
    frozen->set_value(std::move(ids));
  });
  // The loops stopped first (a test's server, stopped outright): nothing
  // was handed over.
  if (rooms.wait_for(settings_.ttl) != std::future_status::ready) return;
  std::vector<std::string> ids = rooms.get();
  if (ids.empty()) return;
  // The records were queued first: they are in Redis before anyone hears.
  auto entries = link_->readRooms();
  std::size_t others = 0;
  if (entries.ok()) {
    for (const auto& entry : *entries) {
      if (entry.id == instanceId()) continue;
      Envelope e{.kind = EnvelopeKind::Handover, .from = instanceId()};
      link_->send(entry.id, encodeEnvelope(e));
      ++others;
    }
  }
  if (entries.ok() && others == 0) {
    // Alone in the cluster: nobody to wait for. The records stay for the
    // ttls they live, but no instance that starts later takes them.
    spdlog::warn("Cluster: no other instance runs; {} matches end with this one", ids.size());
    return;
  }
  std::size_t left = ids.size();
  auto deadline = started + settings_.ttl;
  while (std::chrono::steady_clock::now() < deadline) {
    auto holders = link_->holdersOf(ids);
    if (holders.ok()) {
      left = 0;
      for (const auto& h : *holders) left += h == instanceId() ? 1 : 0;
      if (left == 0) break;
    }
    std::this_thread::sleep_for(kHandoverLook);
  }
  auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (left == 0) {
    spdlog::info("Cluster: {} matches handed over in {} ms", ids.size(), took.count());
  } else {
    spdlog::warn("Cluster: {} of {} matches not taken over within {} ms", left, ids.size(), took.count());
  }
}

}  // namespace quorlane::handler
