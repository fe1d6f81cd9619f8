/*
 * Runs the thread that does a link's writing to Redis. Callers put sends and jobs in a queue under
 * a mutex; run() takes the whole queue at once, and sendBatch() turns it into one pipeline
 * together with the periodic writes that are due. A failed pipeline switches the loop to
 * reconnecting with growing pauses, during which queued items are dropped and counted. Callbacks
 * and jobs run on this thread without the queue's mutex, so they may queue more work.
 */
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
  // Messages for one destination share a PUBLISH. Sends to A, B and A again give two bundles: A
  // with its two messages in order, then B with one. Order holds within a destination, not between
  // them.
  void add(const std::string& to, std::string_view message) {
    auto [it, fresh] = index_.try_emplace(to, order_.size());
    if (fresh) order_.emplace_back(to, std::string());
    appendToBundle(order_[it->second].second, message);
    ++messages_;
  }
  std::size_t messages() const { return messages_; }
  void appendCommands(std::vector<Command>& commands) {
    // Moves the bundles out, so it is good for one call per batch.
    for (auto& [to, bundle] : order_) commands.push_back(publish(to, std::move(bundle)));
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, std::string>> order_;
  std::size_t messages_ = 0;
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
  // The instance was registered just before the start, so its first renewal can wait a third of
  // the ttl, while directory and presence have yet to be written and are due at once.
  nextRenewal_ = now + settings_.ttl / 3;
  thread_ = std::thread([this] { run(); });
}

void OutboxLoop::send(const std::string& to, std::string message) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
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
    // The first caller's mode counts; a later stop() cannot turn an abandon into an unregister.
    if (!stopping_) {
      stopping_ = true;
      stopMode_ = mode;
    }
  }
  wake_.notify_one();
  // Joined while stopMu_ is held, so a second caller waits for the thread's end too and then finds
  // nothing to join.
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
        // Sends queue up while Redis is away, until the next attempt.
        wake_.wait_until(lock, retryAt_, [this] { return stopping_; });
      }
      // The batch was cleared on the last pass, so the queue gets an empty vector back and the
      // lock is held for just a swap.
      batch.swap(queue_);
      stopping = stopping_;
      mode = stopMode_;
    }
    if (stopping && mode == StopMode::Abandon) return;
    // A stop cuts the pause short and still gets one attempt to reconnect, so that the queue can
    // be sent and the keys deleted.
    if (!connected_ && !reconnect()) {
      if (!batch.empty()) lostWhileAway_ += batch.size();
      batch.clear();
      if (stopping) return;
      continue;
    }
    sendBatch(batch);
    batch.clear();
    if (stopping) {
      // sendBatch(), or the death watch within it, may have just lost the connection.
      if (connected_) unregister();
      return;
    }
  }
}

bool OutboxLoop::sendBatch(std::vector<Item>& batch) {
  std::vector<Command> commands;
  Bundles bundles;
  BatchOutbox outbox(bundles);
  for (auto& item : batch) {
    if (item.job) {
      // Jobs run before the directory and presence callbacks are asked, so what a job changes can
      // show in the values written with the same batch.
      item.job(outbox);
    } else {
      bundles.add(item.to, item.message);
    }
  }
  std::size_t messages = bundles.messages();
  bundles.appendCommands(commands);

  const auto& id = settings_.instanceId;
  auto ttl = keys::millis(settings_.ttl);
  auto now = Clock::now();
  std::optional<std::string> directory;
  if (now >= nextDirectory_) {
    // Counted from now, not from the missed due time: after a delay there is one write, not a
    // burst to catch up.
    nextDirectory_ = now + settings_.directoryPeriod;
    if (callbacks_.directory) {
      std::string value = callbacks_.directory();
      // An unset lastDirectory_ differs from any string, even an empty one, so the first look
      // after a start or a reset writes.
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
    // The index of the reply to the PEXPIRE on the rooms key. With one PUBLISH, a presence SET and
    // the two registration commands ahead of it, that is 4. SMEMBERS must stay last, because its
    // reply is taken with back().
    roomsExpiry = commands.size();
    commands.push_back({"PEXPIRE", keys::rooms(id), ttl});
    commands.push_back({"PEXPIRE", keys::presence(id), ttl});
    commands.push_back({"SMEMBERS", keys::instances()});
  }
  if (commands.empty()) return true;

  auto replies = conn_->pipeline(commands);
  if (!replies.ok()) {
    // The batch is not sent again. Redis may have carried out part of it before the failure, so
    // the count can include messages that did arrive.
    connectionLost(messages, replies.error().message);
    return false;
  }
  for (const auto& r : *replies) {
    if (r.isError()) {
      // Not expected from these commands; one line per batch is enough.
      spdlog::warn("Cluster: Redis refused a command: {}", r.text);
      break;
    }
  }
  // Remembered only after the replies are in; a value lost with the connection must not pass for
  // written.
  if (directory) lastDirectory_ = std::move(directory);
  if (renewing) {
    // The directory is written only when it changes: if Redis lost it
    // (flushed, evicted, or it expired while renewals were late), write it
    // again at the next look.
    const Reply& expiry = (*replies)[roomsExpiry];
    // PEXPIRE answers 0 when the key does not exist.
    if (expiry.type == Reply::Type::Integer && expiry.integer == 0) lastDirectory_.reset();
    watchForDeaths(replies->back());
  }
  return true;
}

void OutboxLoop::watchForDeaths(const Reply& members) {
  if (members.type != Reply::Type::Array) return;
  // The scan uses the same connection, which is free for it because the batch's replies have been
  // read in full. If it fails, no messages are lost: the batch was already answered.
  auto gone = deaths_.scan(*conn_, members.elements);
  if (!gone.ok()) {
    connectionLost(0, gone.error().message);
    return;
  }
  for (const auto& id : *gone) {
    spdlog::info("Cluster: instance {} is gone", id);
    if (callbacks_.onInstanceGone) callbacks_.onInstanceGone(id);
  }
}

void OutboxLoop::connectionLost(std::size_t lostMessages, const std::string& why) {
  if (connected_) {
    spdlog::warn("Cluster: lost the connection to Redis ({}); reconnecting; messages lost with the batch: {}",
                 why, lostMessages);
  } else {
    lostWhileAway_ += lostMessages;
  }
  connected_ = false;
  // The first retry comes 100 ms after the loss. Failed attempts then wait 200, 400, 800 and 1600
  // ms, and 2000 ms from there on.
  backoff_ = kFirstBackoff;
  retryAt_ = Clock::now() + backoff_;
}

bool OutboxLoop::reconnect() {
  bool ok = !conn_->reconnect().has_value();
  if (ok) {
    auto replies = conn_->pipeline(keys::registration(settings_.instanceId, settings_.record, settings_.ttl));
    // Front and back are the replies to SET and SADD. If either is refused the loop stays
    // disconnected, so nothing is sent for an instance that is not registered.
    ok = replies.ok() && !replies->front().isError() && !replies->back().isError();
  }
  if (!ok) {
    backoff_ = std::min(backoff_ * 2, kLongestBackoff);
    retryAt_ = Clock::now() + backoff_;
    return false;
  }
  spdlog::info("Cluster: back on Redis; sends and jobs dropped while it was away: {}", lostWhileAway_);
  lostWhileAway_ = 0;
  connected_ = true;
  // Redis may have restarted empty: write everything again now.
  lastDirectory_.reset();
  auto now = Clock::now();
  nextDirectory_ = now;
  nextPresence_ = now;
  nextRenewal_ = now + settings_.ttl / 3;
  return true;
}

void OutboxLoop::unregister() {
  const auto& id = settings_.instanceId;
  // If this fails, the keys still expire after the ttl.
  auto replies = conn_->pipeline(
      {{"DEL", keys::instance(id), keys::rooms(id), keys::presence(id)}, {"SREM", keys::instances(), id}});
  if (!replies.ok()) spdlog::warn("Cluster: could not unregister from Redis: {}", replies.error().message);
}

}  // namespace quorlane::cluster
