#include "cluster/outbox_loop.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cluster/bundle.hpp"
#include "cluster/keys.hpp"
#include "util/log.hpp"

namespace quorlane::cluster {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kLongestBackoff{2'000};

Command publish(const std::string& to, std::string message) {
  return {"PUBLISH", keys::channel(to), std::move(message)};
}

// A batch's messages, bundled by destination in the order they came.
class Bundles {
 public:
  void add(const std::string& to, std::string_view message) {
    auto [it, fresh] = index_.try_emplace(to, order_.size());
    if (fresh) order_.emplace_back(to, std::string());
    appendToBundle(order_[it->second].second, message);
  }
  void appendCommands(std::vector<Command>& commands) {
    for (auto& [to, bundle] : order_) commands.push_back(publish(to, std::move(bundle)));
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, std::string>> order_;
};

// What a job publishes joins the batch it runs in, in order with the sends.
class BatchOutbox final : public Link::Outbox {
 public:
  explicit BatchOutbox(Bundles& bundles) : bundles_(bundles) {}
  void publish(const std::string& to, std::string message) override { bundles_.add(to, message); }

 private:
  Bundles& bundles_;
};

}  // namespace

OutboxLoop::OutboxLoop(const LinkSettings& settings, const LinkCallbacks& callbacks,
                       std::unique_ptr<RedisConnection> conn)
    : settings_(settings),
      callbacks_(callbacks),
      conn_(std::move(conn)),
      deaths_(settings.instanceId, settings.ttl) {}

OutboxLoop::~OutboxLoop() { stop(StopMode::Unregister); }

void OutboxLoop::start() {
  auto now = Clock::now();
  nextDirectory_ = now;
  nextPresence_ = now;
  nextRenewal_ = now + settings_.ttl / 3;
  thread_ = std::thread([this] { run(); });
}

void OutboxLoop::send(const std::string& to, std::string message) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (away_ && queue_.size() >= settings_.awayLimit) {
      droppedTo_.insert(to);
      ++droppedSends_;
      return;
    }
    queue_.push_back(Item{to, std::move(message), {}});
  }
  wake_.notify_one();
}

void OutboxLoop::post(std::function<void(Link::Outbox&)> job) {
  if (!job) return;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    queue_.push_back(Item{{}, {}, std::move(job)});
  }
  wake_.notify_one();
}

void OutboxLoop::stop(StopMode mode) {
  std::lock_guard stopLock(stopMu_);
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      stopping_ = true;
      stopMode_ = mode;
    }
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void OutboxLoop::run() {
  std::vector<Item> batch;
  for (;;) {
    bool stopping = false;
    StopMode mode = StopMode::Unregister;
    {
      std::unique_lock lock(mu_);
      if (connected_) {
        auto due = std::min({nextDirectory_, nextPresence_, nextRenewal_});
        wake_.wait_until(lock, due, [this] { return stopping_ || !queue_.empty(); });
      } else {
        // Sends and jobs wait in the queue while Redis is away, until the
        // next attempt.
        wake_.wait_until(lock, retryAt_, [this] { return stopping_; });
      }
      stopping = stopping_;
      mode = stopMode_;
    }
    if (stopping && mode == StopMode::Abandon) return;
    if (!connected_ && !reconnect()) {
      if (stopping) {
        std::lock_guard lock(mu_);
        spdlog::warn("Cluster: stopped without Redis; sends and jobs never sent: {}",
                     queue_.size() + unsent_.size());
        return;
      }
      continue;
    }
    {
      std::lock_guard lock(mu_);
      batch.swap(queue_);
    }
    sendBatch(batch);
    batch.clear();
    if (connected_) reportDrops();
    if (stopping) {
      if (connected_) unregister();
      return;
    }
  }
}

void OutboxLoop::reportDrops() {
  std::set<std::string> dropped;
  std::size_t count = 0;
  {
    std::lock_guard lock(mu_);
    if (droppedTo_.empty()) return;
    dropped.swap(droppedTo_);
    count = droppedSends_;
    droppedSends_ = 0;
  }
  spdlog::warn("Cluster: {} sends to {} instances were dropped while Redis was away", count, dropped.size());
  if (!callbacks_.onSendsDropped) return;
  for (const auto& id : dropped) callbacks_.onSendsDropped(id);
}

bool OutboxLoop::sendBatch(std::vector<Item>& batch) {
  // What a failed batch left unsent goes first: each destination still
  // gets its messages in order.
  std::vector<Command> commands = std::move(unsent_);
  unsent_.clear();
  Bundles bundles;
  BatchOutbox outbox(bundles);
  for (auto& item : batch) {
    if (item.job) {
      item.job(outbox);
    } else {
      bundles.add(item.to, item.message);
    }
  }
  bundles.appendCommands(commands);
  const std::size_t publishes = commands.size();

  const auto& id = settings_.instanceId;
  auto ttl = keys::millis(settings_.ttl);
  auto now = Clock::now();
  std::optional<std::string> directory;
  if (now >= nextDirectory_) {
    nextDirectory_ = now + settings_.directoryPeriod;
    if (callbacks_.directory) {
      std::string value = callbacks_.directory();
      if (value != lastDirectory_) {
        directory = value;
        commands.push_back({"SET", keys::rooms(id), std::move(value), "PX", ttl});
      }
    }
  }
  if (now >= nextPresence_) {
    nextPresence_ = now + settings_.presencePeriod;
    if (callbacks_.presence)
      commands.push_back({"SET", keys::presence(id), callbacks_.presence(), "PX", ttl});
  }
  bool renewing = now >= nextRenewal_;
  std::size_t roomsExpiry = 0;
  if (renewing) {
    nextRenewal_ = now + settings_.ttl / 3;
    // The id goes back into the set each time: a watcher may have taken it
    // out while this instance could not reach Redis.
    for (auto& c : keys::registration(id, settings_.record, settings_.ttl)) commands.push_back(std::move(c));
    roomsExpiry = commands.size();
    commands.push_back({"PEXPIRE", keys::rooms(id), ttl});
    commands.push_back({"PEXPIRE", keys::presence(id), ttl});
    commands.push_back({"SMEMBERS", keys::instances()});
  }
  if (commands.empty()) return true;

  std::size_t answered = 0;
  auto replies = conn_->pipeline(commands, &answered);
  if (!replies.ok()) {
    // A publish Redis answered went out; the rest go again, in order, once
    // it is back. One that ran without its answer reaching here goes twice:
    // rarer, and less harmful to a player than one that never comes.
    for (std::size_t i = answered; i < publishes; ++i) unsent_.push_back(std::move(commands[i]));
    connectionLost(replies.error().message);
    return false;
  }
  for (const auto& r : *replies) {
    if (r.isError()) {
      // Not expected from these commands; one line per batch is enough.
      spdlog::warn("Cluster: Redis refused a command: {}", r.text);
      break;
    }
  }
  if (directory) lastDirectory_ = std::move(directory);
  if (renewing) {
    // The directory is written only when it changes: if Redis lost it
    // (flushed, evicted, or it expired while renewals were late), write it
    // again at the next look.
    const Reply& expiry = (*replies)[roomsExpiry];
    if (expiry.type == Reply::Type::Integer && expiry.integer == 0) lastDirectory_.reset();
    if (Clock::now() >= judgeDeathsFrom_) watchForDeaths(replies->back());
  }
  return true;
}

void OutboxLoop::watchForDeaths(const Reply& members) {
  if (members.type != Reply::Type::Array) return;
  auto gone = deaths_.scan(*conn_, members.elements);
  if (!gone.ok()) {
    connectionLost(gone.error().message);
    return;
  }
  for (const auto& id : *gone) {
    spdlog::info("Cluster: instance {} is gone", id);
    if (callbacks_.onInstanceGone) callbacks_.onInstanceGone(id);
  }
}

void OutboxLoop::connectionLost(const std::string& why) {
  if (connected_) {
    spdlog::warn("Cluster: lost the connection to Redis ({}); reconnecting; messages kept to send again: {}",
                 why, unsent_.size());
  }
  connected_ = false;
  {
    std::lock_guard lock(mu_);
    away_ = true;
  }
  backoff_ = kFirstBackoff;
  retryAt_ = Clock::now() + backoff_;
}

bool OutboxLoop::reconnect() {
  bool ok = !conn_->reconnect().has_value();
  if (ok) {
    auto replies = conn_->pipeline(keys::registration(settings_.instanceId, settings_.record, settings_.ttl));
    ok = replies.ok() && !replies->front().isError() && !replies->back().isError();
  }
  if (!ok) {
    backoff_ = std::min(backoff_ * 2, kLongestBackoff);
    retryAt_ = Clock::now() + backoff_;
    return false;
  }
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mu_);
    away_ = false;
    waiting = queue_.size();
  }
  spdlog::info("Cluster: back on Redis; sends and jobs that waited for it: {}", waiting + unsent_.size());
  connected_ = true;
  // Redis may have restarted empty: write everything again now.
  lastDirectory_.reset();
  auto now = Clock::now();
  nextDirectory_ = now;
  nextPresence_ = now;
  nextRenewal_ = now + settings_.ttl / 3;
  // The others come back on their own backoff, which may be longer than a
  // time-to-live: until they had it, a missing registration proves nothing.
  judgeDeathsFrom_ = now + settings_.ttl + kLongestBackoff;
  return true;
}

void OutboxLoop::unregister() {
  const auto& id = settings_.instanceId;
  auto replies = conn_->pipeline(
      {{"DEL", keys::instance(id), keys::rooms(id), keys::presence(id)}, {"SREM", keys::instances(), id}});
  if (!replies.ok()) spdlog::warn("Cluster: could not unregister from Redis: {}", replies.error().message);
}

}  // namespace quorlane::cluster
