// chat: R rooms of 6 members, made with "create_room" (capacity 6) and
// "join_room"; every member then sends chat messages at a fixed rate and
// every member, the sender included, must receive each of them once, in
// order. Reports deliveries per second and send-to-arrival latency. Given
// the URLs of several instances of a cluster, the members of each room are
// spread over them, so that every delivery to a member on another instance
// than the room's crosses the cluster. An instance that drops its
// connections or stops answering cuts the rooms with members there: they
// stop chatting, their chat is not checked further, and what was lost is
// counted apart.

#include <boost/asio/steady_timer.hpp>

#include "core/chat_ledger.hpp"
#include "core/join_retries.hpp"
#include "core/url_list.hpp"
#include "fleet.hpp"
#include "instance_probe.hpp"
#include "pacer.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "target.hpp"
#include "workers.hpp"

namespace quorlane::load {

namespace asio = boost::asio;
using util::Json;

namespace {

// One constant for the capacity asked of the server, the ledger's size and the connection
// arithmetic, so a room is full exactly when its six members have joined.
constexpr std::size_t kMembers = 6;
constexpr const char* kDelivery = "delivery";

class ChatMember;

struct ChatRoom {
  ChatRoomLedger ledger{kMembers};
  std::vector<ChatMember*> members;
  std::string id;
  std::size_t joined = 0;  // members that know their own id
  // A member's instance was dropped: the room's chat is no longer checked.
  bool cut = false;

  // On the room's thread, when instance `dead` was dropped.
  void instanceDropped(std::size_t dead, Results& results);
};

class ChatMember final : public WsConnection::Listener {
 public:
  ChatMember(asio::io_context& io, const Target& target, std::size_t instance, const InstanceProbe& probe,
             Results& results, FleetCounters& counters, ChatRoom& room, std::size_t index)
      : io_(io),
        target_(target),
        instance_(instance),
        probe_(probe),
        results_(results),
        counters_(counters),
        room_(room),
        index_(index),
        retry_(io) {}
  ~ChatMember() {
    if (conn_) conn_->detach();
  }

  void open() { conn_ = openWs(io_, target_, *this); }
  // The first member creates the room; the others join once it exists.
  void enter() {
    if (!usable()) return;
    if (index_ == 0) {
      send(Json{{"type", "create_room"}, {"payload", {{"nickname", nickname()}, {"max_players", kMembers}}}});
    } else {
      send(Json{{"type", "join_room"}, {"payload", {{"room_id", room_.id}, {"nickname", nickname()}}}});
    }
  }
  void say() {
    auto text = room_.ledger.nextText(index_, Clock::now());
    send(Json{{"type", "send_chat"}, {"payload", {{"text", std::move(text)}}}});
  }
  bool usable() const { return open_ && !over_ && !released_; }
  bool ready() const { return hasId_; }
  // Seated, or never will be.
  bool settled() const { return hasId_ || over_ || gaveUp_ || released_; }
  bool over() const { return over_; }
  std::size_t instance() const { return instance_; }
  // The end of the run: a connection that broke is an error, unless its
  // instance was dropped; every member of a dropped instance is counted as
  // lost to it.
  void close() {
    if (open_ && probe_.dropped(instance_)) {
      results_.add("players_lost_to_dropped_instance");
    } else if (broken_) {
      results_.error(err::kConnectionLost);
    }
    closing_ = true;
    if (conn_) conn_->close();
  }
  // The room is cut: this member says no more. On the dropped instance its
  // connection goes at once (a close would wait for an answer that may
  // never come); elsewhere it stays until the end, unheard.
  void release(bool onDroppedInstance) {
    released_ = true;
    retry_.cancel();
    if (onDroppedInstance && conn_ && !over_) {
      conn_->abort();
      over_ = true;
    }
  }

  void onOpen() override {
    open_ = true;
    counters_.settled.fetch_add(1);
  }
  void onText(std::string_view text, TimePoint at) override {
    if (released_) return;
    auto msg = util::decode(text);
    auto type = util::str(msg, "type");
    const Json& payload = msg.contains("payload") ? msg["payload"] : kNull;
    if (type == "chat") {
      auto latency = room_.ledger.received(index_, payload, at, results_);
      if (latency && counters_.measuring.load(std::memory_order_relaxed)) {
        results_.latencies[kDelivery].record(*latency);
        results_.add("deliveries");
      }
    } else if (type == "error" && index_ != 0 && !joined_) {
      // The room may not be listed yet on this member's instance.
      if (joins_.refused(payload, results_)) {
        retry_.expires_after(JoinRetries::kPause);
        retry_.async_wait([this](boost::system::error_code ec) {
          if (!ec) enter();
        });
      } else {
        gaveUp_ = true;
      }
    } else if (type == "room_joined") {
      joined_ = true;
    } else if (type == "room_created") {
      room_.id = util::str(payload, "room_id");
      for (auto* m : room_.members) {
        if (m != this) m->enter();
      }
    } else if (type == "room_state") {
      // Every join is broadcast to the room; the first one this member
      // sees names it.
      if (!hasId_) {
        room_.ledger.setMemberId(index_, util::str(payload, "your_player_id"));
        hasId_ = true;
        ++room_.joined;
      }
    } else {
      results_.error(type == "error" ? err::kServerError : err::kWrongType);
    }
  }
  void onClosed(bool opened, const std::string&) override {
    over_ = true;
    retry_.cancel();
    // A broken connection is judged at the end, when it is known whether
    // its instance was dropped.
    if (opened && !closing_) {
      broken_ = true;
      return;
    }
    countClosed(opened, closing_, results_, counters_);
  }

 private:
  // Gives `payload` in `onText` something lasting to refer to when a message has none.
  static inline const Json kNull;
  std::string nickname() const {
    // Appended rather than "m" + ...: g++ 12 warns falsely on the latter.
    std::string name = "m";
    name += std::to_string(index_);
    return name;
  }
  void send(const Json& msg) { conn_->send(util::encode(msg)); }

  asio::io_context& io_;
  const Target& target_;
  std::size_t instance_;
  const InstanceProbe& probe_;
  Results& results_;
  FleetCounters& counters_;
  ChatRoom& room_;
  std::size_t index_;
  std::shared_ptr<WsConnection> conn_;
  JoinRetries joins_;
  boost::asio::steady_timer retry_;
  bool open_ = false;
  bool joined_ = false;
  bool gaveUp_ = false;
  bool hasId_ = false;
  bool closing_ = false;
  bool over_ = false;
  bool broken_ = false;
  bool released_ = false;
};

void ChatRoom::instanceDropped(std::size_t dead, Results& results) {
  bool touched = false;
  for (auto* m : members) touched = touched || m->instance() == dead;
  if (!touched) return;
  if (!cut) {
    cut = true;
    results.add("rooms_lost_to_dropped_instance");
  }
  for (auto* m : members) m->release(m->instance() == dead);
}

Results chatWorker(const Options& o, const std::vector<Target>& instances, const Share& share,
                   double duration) {
  IoPool pool(o.threads);
  Fleet<ChatMember> fleet(pool);
  std::vector<std::unique_ptr<ChatRoom>> rooms;
  // On the probe's context: the rooms with a member there are cut, each on
  // its own thread.
  InstanceProbe probe(pool.at(0), instances, [&](std::size_t instance) {
    fleet.results(0).add(droppedInstanceKey(instance));
    for (std::size_t c = 0; c < pool.size(); ++c) {
      asio::post(pool.at(c), [&, c, instance] {
        for (std::size_t r = c; r < rooms.size(); r += pool.size())
          rooms[r]->instanceDropped(instance, fleet.results(c));
      });
    }
  });
  std::vector<std::vector<ChatMember*>> byContext(pool.size());
  auto sources = sourcesFor(o, o.rooms * kMembers);
  std::vector<Target> targets;
  targets.reserve(share.count * kMembers);
  // A room's members share its ledger, so they share one io thread.
  for (std::size_t r = 0; r < share.count; ++r) {
    auto ctx = r % pool.size();
    auto room = share.first + r;
    rooms.push_back(std::make_unique<ChatRoom>());
    for (std::size_t m = 0; m < kMembers; ++m) {
      auto instance = instanceFor(room, m, instances.size());
      auto& t = targets.emplace_back(instances[instance]);
      t.source = sourceFor(room * kMembers + m, sources);
      auto s = std::make_unique<ChatMember>(pool.at(ctx), t, instance, probe, fleet.results(ctx),
                                            fleet.counters(), *rooms.back(), m);
      rooms.back()->members.push_back(s.get());
      byContext[ctx].push_back(s.get());
      fleet.add(ctx, std::move(s));
    }
  }
  pool.start();
  probe.start();
  fleet.openAll(256, std::chrono::seconds(60));
  pool.onEach([&](std::size_t c) {
    for (std::size_t r = c; r < rooms.size(); r += pool.size()) rooms[r]->members[0]->enter();
  });
  fleet.waitAll([](const ChatMember& m) { return m.settled(); }, Clock::now() + std::chrono::seconds(30));
  auto notReady = fleet.countIf([](const ChatMember& m) { return !m.ready(); });

  std::vector<std::unique_ptr<Pacer>> pacers;
  for (std::size_t c = 0; c < pool.size(); ++c) {
    auto& mine = byContext[c];
    pacers.push_back(std::make_unique<Pacer>(
        pool.at(c), mine.size(), o.chatRate * static_cast<double>(mine.size()), [&mine](std::size_t i) {
          if (!mine[i]->usable()) return false;
          mine[i]->say();
          return true;
        }));
  }
  fleet.counters().measuring = true;
  auto t0 = Clock::now();
  pool.onEach([&](std::size_t c) { pacers[c]->start(); });
  std::this_thread::sleep_until(t0 + std::chrono::duration<double>(duration));
  pool.onEach([&](std::size_t c) { pacers[c]->stop(); });
  auto t1 = Clock::now();
  // Deliveries still on their way count, but not into the rate.
  fleet.counters().measuring = false;
  waitFor(
      [&] {
        std::atomic<std::uint64_t> left{0};
        pool.onEach([&](std::size_t c) {
          for (std::size_t r = c; r < rooms.size(); r += pool.size()) {
            if (!rooms[r]->cut) left.fetch_add(rooms[r]->ledger.undelivered());
          }
        });
        return left.load() == 0;
      },
      Clock::now() + std::chrono::seconds(10));
  pool.onEach([&](std::size_t c) {
    for (std::size_t r = c; r < rooms.size(); r += pool.size()) {
      if (!rooms[r]->cut) rooms[r]->ledger.finish(fleet.results(c));
    }
  });
  fleet.forEach([](ChatMember& m) { m.close(); });
  fleet.waitAll([](const ChatMember& m) { return m.over(); }, Clock::now() + std::chrono::seconds(5));
  auto results = fleet.finish();
  results.error("member not seated", notReady);
  results.add("window_ns", nanosSince(t0, t1));
  results.add("workers");
  return results;
}

}  // namespace

int runChat(const Options& options, const std::vector<Target>& targets) {
  Options o = options;
  double duration = o.duration > 0 ? o.duration : 10;
  auto connections = o.rooms * kMembers;
  auto workerCount = workersFor(o, connections);
  Workers workers(workerCount, o.rooms, [&](const Share& share, WorkerChannel&) {
    return chatWorker(o, targets, share, duration);
  });
  Results results = workers.collect(nullptr);

  double window = static_cast<double>(results.counter("window_ns")) / 1e9 /
                  static_cast<double>(std::max<std::uint64_t>(1, results.counter("workers")));
  Report report("chat", setupText(o, connections, workerCount, true));
  report.count("rooms of 6", "rooms", o.rooms);
  report.count("instances", "instances", targets.size());
  report.count("join retries", "join_retries", results.counter("join_retries"));
  report.rate("offered messages/s", "messages_per_s_offered", o.chatRate * static_cast<double>(connections));
  report.count("deliveries", "deliveries", results.counter("deliveries"));
  report.rate("deliveries/s", "deliveries_per_s",
              window > 0 ? static_cast<double>(results.counter("deliveries")) / window : 0);
  report.latency("delivery", "delivery", results.latencies[kDelivery]);
  reportDroppedInstances(report, results, targets.size(), "members", false);
  return report.print(results);
}

}  // namespace quorlane::load
