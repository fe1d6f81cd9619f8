#include "handler/hub.hpp"

#include <mutex>

#include <boost/asio/post.hpp>

#include "handler/account.hpp"
#include "handler/cluster_bridge.hpp"
#include "handler/lobby.hpp"
#include "handler/match.hpp"
#include "handler/presence.hpp"
#include "handler/seats.hpp"
#include "handler/sessions.hpp"
#include "metrics/counters.hpp"
#include "metrics/message_types.hpp"
#include "util/envelope_scanner.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace quorlane::handler {

std::string buildMessage(std::string_view type, const Json& payload) {
  // The same bytes as encoding {"payload":...,"type":...}, written in one
  // pass without first copying the payload (a whole match view, say) into an
  // envelope object.
  util::JsonWriter out;
  out.beginObject();
  if (!payload.is_null()) out.key("payload").value(payload);
  out.key("type").string(type).endObject();
  return out.take();
}

// With 36 symbols in 12 places there are about 4.7 * 10^18 possible IDs.
std::string generateClientID() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  return util::randomString(util::threadRng(), kAlphabet, 12);
}

Hub::Hub(boost::asio::io_context& ioContext, HubConfig config)
    : io(ioContext),
      roomMgr(std::move(config.rooms)),
      store(std::move(config.store)),
      timings(config.timings),
      fieldLimits(config.fieldLimits),
      connectionLimits(config.connectionLimits),
      accountThrottle(config.accountLimits),
      matchLoops_(std::move(config.matchLoops)) {
  registerHandlers();
  handlers_.close();
}

std::size_t Hub::pickLoop(const Client* first) {
  if (auto* own = first ? first->loop() : nullptr; own != nullptr) {
    for (std::size_t i = 0; i < matchLoops_.size(); ++i) {
      if (matchLoops_[i] == own) return i;
    }
  }
  return nextMatchLoop_.fetch_add(1, std::memory_order_relaxed) % matchLoops_.size();
}

boost::asio::io_context& Hub::roomLoop(room::Room& room, const Client* first) {
  if (matchLoops_.empty()) return io;
  std::unique_lock lock(room.mu);
  if (room.loop >= matchLoops_.size()) room.loop = pickLoop(first);
  return *matchLoops_[room.loop];
}

namespace {

// On the client's loop, wherever that is by the time the post gets there.
void moveFromItsLoop(std::shared_ptr<Client> c, boost::asio::io_context& to) {
  auto* at = c->loop();
  if (at == nullptr) return;
  if (at->get_executor().running_in_this_thread()) {
    c->moveToLoop(to);
    return;
  }
  boost::asio::post(*at, [c = std::move(c), &to]() mutable { moveFromItsLoop(std::move(c), to); });
}

}  // namespace

void Hub::seatOnRoomLoop(const std::shared_ptr<Client>& c, room::Room& room) {
  auto* own = c->loop();
  // A hub given no loops keeps its connections where they were accepted.
  if (own == nullptr || matchLoops_.empty()) return;
  auto& home = roomLoop(room, c.get());
  if (own != &home) moveFromItsLoop(c, home);
}

// Defined here because the header merely declares ClusterBridge, and destroying its unique_ptr
// needs the complete type.
Hub::~Hub() = default;

void Hub::addHandler(std::string type, ClusterRoute route, MessageHandler handler) {
  handlers_.add(std::move(type), route, std::move(handler));
}

void Hub::addHandler(std::string type, ClusterRoute route, BareMessageHandler handler) {
  handlers_.add(std::move(type), route, std::move(handler));
}

void Hub::addWaitingHandler(std::string type, ClusterRoute route, WaitingMessageHandler handler) {
  handlers_.addWaiting(std::move(type), route, std::move(handler));
}

void Hub::registerHandlers() {
  addHandler("heartbeat", ClusterRoute::Home, [](Hub&, std::shared_ptr<Client> c) {
    // The most frequent message of all, and its answer never changes.
    static const auto kAck = std::make_shared<const std::string>(buildMessage("heartbeat_ack", nullptr));
    c->send->push(kAck);
  });
  registerAccountHandlers(*this);
  registerSessionHandlers(*this);
  registerLobbyHandlers(*this);
  registerMatchHandlers(*this);
  registerPresenceHandlers(*this);
}

void Hub::initTestRooms() {
  for (int n = 3; n <= 6; ++n) {
    std::string id = "TEST" + std::to_string(n);
    if (auto room = roomMgr->createTestRoom(id, n)) roomLoop(*room);
    spdlog::info("Test room: {} ({} players, {} bots)", id, n, n - 1);
  }
}

void Hub::addClient(const std::shared_ptr<Client>& c) {
  std::unique_lock lock(mu_);
  // A newer client under the same ID takes its place.
  auto it = clients_.find(std::string_view(c->id));
  if (it != clients_.end()) clients_.erase(it);
  clients_.insert(c);
}

void Hub::dropClient(const std::shared_ptr<Client>& c) {
  std::unique_lock lock(mu_);
  auto it = clients_.find(c);
  if (it != clients_.end() && *it == c) clients_.erase(it);
}

std::shared_ptr<Client> Hub::findClient(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = clients_.find(std::string_view(id));
  return it == clients_.end() ? nullptr : *it;
}

std::vector<std::shared_ptr<Client>> Hub::clients() const {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<Client>> all;
  all.assign(clients_.begin(), clients_.end());
  return all;
}

std::shared_ptr<Match> Hub::findMatch(const std::string& roomID) const {
  std::shared_lock lock(mu_);
  auto it = matches_.find(roomID);
  return it == matches_.end() ? nullptr : it->second;
}

bool Hub::putMatch(const std::string& roomID, std::shared_ptr<Match> match) {
  std::unique_lock lock(mu_);
  return matches_.emplace(roomID, std::move(match)).second;
}

bool Hub::eraseMatch(const std::string& roomID, const std::shared_ptr<Match>& match) {
  std::unique_lock lock(mu_);
  auto it = matches_.find(roomID);
  if (it == matches_.end() || it->second != match) return false;
  matches_.erase(it);
  lock.unlock();
  if (cluster_) cluster_->matchGone(roomID);
  return true;
}

std::size_t Hub::onlineCount() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

std::vector<std::shared_ptr<Match>> Hub::matches() const {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<Match>> all;
  all.reserve(matches_.size());
  for (const auto& [roomID, m] : matches_) all.push_back(m);
  return all;
}

std::size_t Hub::matchCount() const {
  std::shared_lock lock(mu_);
  return matches_.size();
}

Json Hub::onlineClientsList() const {
  std::vector<std::shared_ptr<Client>> snapshot = clients();
  Json list = Json::array();
  for (const auto& c : snapshot) {
    auto info = c->info();
    // A player seated on another instance of the cluster sits in its room.
    if (info.roomID.empty() && cluster_) info.roomID = cluster_->remoteRoomOf(c->id).value_or("");
    list.push_back({{"id", c->id},
                    {"username", info.username},
                    {"nickname", info.nickname},
                    {"room_id", info.roomID},
                    {"version", info.version}});
  }
  // Nobody connected is written as null, not [].
  return util::listOrNull(std::move(list));
}

void Hub::sendTo(Client& c, std::string_view type, const Json& payload) {
  c.send->push(buildMessage(type, payload));
}

void Hub::sendToChannel(util::SendQueue* ch, std::string_view type, const Json& payload) {
  if (ch == nullptr) return;
  ch->push(buildMessage(type, payload));
}

void Hub::broadcastToRoom(const std::string& roomID, std::string_view type, const Json& payload) {
  auto room = roomMgr->getRoom(roomID);
  if (!room) return;
  // The same bytes go to every seat: encode once and share them.
  auto bytes = std::make_shared<const std::string>(buildMessage(type, payload));
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) { q.push(bytes); });
}

namespace {

// The task owns the payload the handler reads while it waits.
Task<void> runWaiting(Hub& hub, const WaitingMessageHandler& handler, std::shared_ptr<Client> c,
                      Json payload) {
  co_await handler(hub, std::move(c), payload);
}

}  // namespace

std::optional<Task<void>> Hub::handleMessage(const std::shared_ptr<Client>& c, std::string_view text) {
  return dispatch(c, text, true);
}

std::optional<Task<void>> Hub::handleForwarded(const std::shared_ptr<Client>& c, std::string_view text) {
  return dispatch(c, text, false);
}

std::optional<Task<void>> Hub::dispatch(const std::shared_ptr<Client>& c, std::string_view text,
                                        bool fromClient) {
  // A client the server is ending says nothing more.
  if (c->ended()) return std::nullopt;
  // One pass finds the type and where the payload lies; only a handler that
  // reads the payload has it parsed, and nothing else of the text is.
  util::EnvelopeScan envelope(text);
  if (!envelope.isObject()) {
    if (fromClient) metrics::countReceived(metrics::messageTypes().size());
    return std::nullopt;
  }
  const MessageTable::Entry* entry = handlers_.find(envelope.type());
  if (entry == nullptr) {
    if (fromClient) metrics::countReceived(metrics::messageTypes().size());
    return std::nullopt;
  }
  if (fromClient) metrics::countReceived(entry->metricsType);
  Json payload = entry->readsPayload ? envelope.payloadTree() : Json();
  if (fromClient && cluster_) {
    auto routed = cluster_->route(c, entry->type, entry->route, payload, text);
    if (routed.taken) return std::move(routed.task);
  }
  if (entry->waiting) return runWaiting(*this, entry->waiting, c, std::move(payload));
  entry->now(*this, c, payload);
  return std::nullopt;
}

void Hub::dispatchLocal(const std::shared_ptr<Client>& c, std::string_view type, const Json& payload) {
  const MessageTable::Entry* entry = handlers_.find(type);
  if (entry != nullptr && entry->now) entry->now(*this, c, payload);
}

util::MaybeError Hub::enableCluster(ClusterSettings settings) {
  auto opened = ClusterBridge::open(*this, std::move(settings));
  if (!opened) return opened.error();
  // Set only on success, so after a failure the hub goes on alone. Dispatch reads this pointer
  // without a lock, so enable the cluster before messages arrive.
  cluster_ = std::move(*opened);
  return std::nullopt;
}

void Hub::stopCluster() {
  // The bridge is stopped but not destroyed, so cluster() stays non-null and calls still using it
  // keep a live object.
  if (cluster_) cluster_->stop();
}

}  // namespace quorlane::handler
