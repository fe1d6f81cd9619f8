#include "cluster/outbox_loop.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cluster/bundle.hpp"
#include "cluster/frame.hpp"
#include "cluster/held_values.hpp"
#include "cluster/keys.hpp"
#include "cluster/signed_value.hpp"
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
  // Each bundle framed by `frame(to, bundle)`.
  template <class Frame>
  void appendCommands(std::vector<Command>& commands, Frame&& frame) {
    for (auto& [to, bundle] : order_) commands.push_back(publish(to, frame(to, bundle)));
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

OutboxLoop::OutboxLoop(const LinkSettings& settings, const LinkCallbacks& callbacks, Reception& reception,
                       const Freeze& freeze, std::unique_ptr<RedisConnection> conn)
    : settings_(settings),
      callbacks_(callbacks),
      conn_(std::move(conn)),
      reception_(reception),
      freeze_(freeze),
      deaths_(settings.instanceId, settings.ttl),
      mac_(settings.secret) {}

OutboxLoop::~OutboxLoop() { stop(StopMode::Unregister); }

void OutboxLoop::start() {
  auto now = Clock::now();
  nextDirectory_ = now;
  nextPresence_ = now;
  nextRenewal_ = now + settings_.ttl / 3;
  lastRenewal_ = now;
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

void OutboxLoop::hold(const std::string& name, std::string value, bool drop) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    // Only the latest copy of a value matters: one still queued is
    // replaced, so a value that changes faster than Redis answers costs
    // one write per batch.
    if (auto at = queuedHeld_.find(name);
        at != queuedHeld_.end() && at->second < queue_.size() && queue_[at->second].held == name) {
      queue_[at->second].message = std::move(value);
      queue_[at->second].drop = drop;
      return;
    }
    queuedHeld_[name] = queue_.size();
    queue_.push_back(Item{{}, std::move(value), {}, name, drop});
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
        if (!unheard_.empty()) due = std::min(due, retryUnheardAt_);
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
    if (auto left = freeze_.left(); left.count() > 0 && !stopping) {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, left, [this] { return stopping_; });
      continue;
    }
    if (!connected_ && !reconnect()) {
      if (stopping) {
        std::lock_guard lock(mu_);
        spdlog::warn("Cluster: stopped without Redis; sends and jobs never sent: {}",
                     queue_.size() + unsent_.size());
        return;
      }
      continue;
    }
    if (Clock::now() - lastRenewal_ > settings_.ttl / 2 && !checkFence()) continue;
    {
      std::lock_guard lock(mu_);
      batch.swap(queue_);
      queuedHeld_.clear();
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
  // Held values first: a message sent after a value was written (a
  // handover announced, say) finds it written when it is read. Those a
  // failed batch left unanswered go before this batch's own.
  std::vector<Command> commands = std::move(unsentHeld_);
  std::vector<HeldName> heldNames = std::move(unsentHeldNames_);
  unsentHeld_.clear();
  unsentHeldNames_.clear();
  for (auto& item : batch) {
    if (item.held.empty()) continue;
    if (item.drop) {
      commands.push_back(heldDrop(settings_.instanceId, item.held));
    } else {
      commands.push_back(heldWrite(mac_, settings_.instanceId, epoch_, item.held, item.message,
                                   keys::longLived(settings_.ttl)));
    }
    heldNames.push_back(HeldName{item.held, item.drop});
  }
  const std::size_t helds = commands.size();
  for (auto& c : unsent_) commands.push_back(std::move(c));
  unsent_.clear();
  // What nobody heard goes before anything newer to the same instance: the
  // receiver takes each destination's frames in the order of their numbers.
  std::vector<Unheard> retried = std::move(unheard_);
  unheard_.clear();
  const std::size_t firstRetried = commands.size();
  for (auto& u : retried) commands.push_back(std::move(u.publish));
  Bundles bundles;
  BatchOutbox outbox(bundles);
  for (auto& item : batch) {
    if (item.job) {
      item.job(outbox);
    } else if (item.held.empty()) {
      bundles.add(item.to, item.message);
    }
  }
  bundles.appendCommands(
      commands, [this](const std::string& to, std::string_view bundle) { return frame(to, bundle); });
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
        commands.push_back(
            {"SET", keys::rooms(id), signValue(mac_, keys::rooms(id), epoch_, value), "PX", ttl});
      }
    }
  }
  if (now >= nextPresence_) {
    nextPresence_ = now + settings_.presencePeriod;
    if (callbacks_.presence)
      commands.push_back({"SET", keys::presence(id),
                          signValue(mac_, keys::presence(id), epoch_, callbacks_.presence()), "PX", ttl});
  }
  bool renewing = now >= nextRenewal_;
  std::size_t fenceReplies = 0;
  if (renewing) {
    nextRenewal_ = now + settings_.ttl / 3;
    fenceReplies = commands.size();
    for (auto& c : fenceCheck(id)) commands.push_back(std::move(c));
    // The id goes back into the set each time: a watcher may have taken it
    // out while this instance could not reach Redis.
    for (auto& c : registration(mac_, settings_, epoch_)) commands.push_back(std::move(c));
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
    for (std::size_t i = std::max(answered, helds); i < publishes; ++i)
      unsent_.push_back(std::move(commands[i]));
    for (std::size_t i = answered; i < helds; ++i) {
      unsentHeld_.push_back(std::move(commands[i]));
      unsentHeldNames_.push_back(std::move(heldNames[i]));
    }
    connectionLost(replies.error().message);
    return false;
  }
  for (std::size_t i = 0; i < helds; ++i) {
    // Another instance took the value over: this one no longer owns what it
    // is a copy of.
    if (!heldNames[i].drop && !heldDone((*replies)[i]) && callbacks_.onHeldLost)
      callbacks_.onHeldLost(heldNames[i].name);
  }
  auto sentAt = Clock::now();
  for (std::size_t i = helds; i < publishes; ++i) {
    const Reply& r = (*replies)[i];
    if (r.type != Reply::Type::Integer || r.integer != 0) continue;
    static const std::size_t kChannelPrefix = keys::channel("").size();
    std::string to = commands[i][1].substr(std::min(commands[i][1].size(), kChannelPrefix));
    bool retry = i >= firstRetried && i - firstRetried < retried.size();
    auto since = retry ? retried[i - firstRetried].since : sentAt;
    unheard_.push_back(Unheard{std::move(commands[i]), std::move(to), since});
  }
  if (!unheard_.empty()) {
    retryUnheardAt_ = sentAt + kFirstBackoff;
    expireUnheard({});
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
    auto verdict =
        judgeFence(mac_, settings_, epoch_, &(*replies)[fenceReplies], Clock::now() - lastRenewal_);
    lastRenewal_ = Clock::now();
    // The registration just renewed was the dead epoch's: the next one
    // replaces it at once, and deaths wait for the next look.
    if (verdict.fenced) return fence(verdict);
    // The directory is written when it changes, and again at the next look
    // after each renewal: Redis may have lost it (flushed, evicted, expired
    // while renewals were late), or someone without the secret may have
    // written over it, which would leave its rooms unlisted.
    lastDirectory_.reset();
    if (Clock::now() >= judgeDeathsFrom_) watchForDeaths(replies->back());
  }
  return true;
}

void OutboxLoop::watchForDeaths(const Reply& members) {
  if (members.type != Reply::Type::Array) return;
  auto gone = deaths_.scan(*conn_, mac_, members.elements);
  if (!gone.ok()) {
    connectionLost(gone.error().message);
    return;
  }
  std::vector<std::string> goneIds;
  for (const auto& g : *gone) goneIds.push_back(g.id);
  if (!goneIds.empty()) expireUnheard(goneIds);
  for (const auto& g : *gone) {
    spdlog::info("Cluster: instance {} is gone (epoch {})", g.id, g.epoch);
    reception_.markDead(g.id, g.epoch != 0 ? std::optional<std::uint64_t>(g.epoch) : std::nullopt);
    if (callbacks_.onInstanceGone) callbacks_.onInstanceGone(g.id);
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
  // Whether it was fenced while away is asked before it registers (a
  // registration renewed first would hide a lapsed one); a fence begun
  // before the connection failed is finished, not judged again.
  std::optional<FenceVerdict> verdict = pendingFence_;
  if (ok && !verdict) {
    auto replies = conn_->pipeline(fenceCheck(settings_.instanceId));
    ok = replies.ok();
    if (ok) verdict = judgeFence(mac_, settings_, epoch_, replies->data(), Clock::now() - lastRenewal_);
  }
  if (ok && !verdict->fenced) {
    auto replies = conn_->pipeline(registration(mac_, settings_, epoch_));
    ok = replies.ok() &&
         std::none_of(replies->begin(), replies->end(), [](const Reply& r) { return r.isError(); });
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
  if (pendingFence_) return finishFence();
  if (verdict->fenced) return fence(*verdict);
  lastRenewal_ = now;
  return true;
}

std::string OutboxLoop::frame(const std::string& to, std::string_view bundle) {
  FrameView f{settings_.instanceId, epoch_, ++sequences_[to], bundle};
  return encodeFrame(mac_, to, f);
}

void OutboxLoop::expireUnheard(const std::vector<std::string>& gone) {
  // A live instance is subscribed again within its own reconnection's back
  // off; one silent for longer than the time-to-live is dead or fenced, and
  // what it missed is reported as dropped so both ends start again.
  const auto limit = settings_.ttl + kLongestBackoff;
  const auto now = Clock::now();
  std::set<std::string> expired;
  std::size_t count = 0;
  std::erase_if(unheard_, [&](const Unheard& u) {
    bool dead = std::find(gone.begin(), gone.end(), u.to) != gone.end();
    bool stale = now - u.since > limit;
    if (!dead && !stale) return false;
    if (!dead) expired.insert(u.to);
    ++count;
    return true;
  });
  // More waiting than the link keeps while Redis is away: the oldest go.
  while (unheard_.size() > settings_.awayLimit) {
    expired.insert(unheard_.front().to);
    unheard_.erase(unheard_.begin());
    ++count;
  }
  if (count == 0) return;
  spdlog::warn("Cluster: {} messages nobody was subscribed to hear were given up", count);
  if (!callbacks_.onSendsDropped) return;
  for (const auto& id : expired) callbacks_.onSendsDropped(id);
}

bool OutboxLoop::checkFence() {
  auto replies = conn_->pipeline(fenceCheck(settings_.instanceId));
  if (!replies.ok()) {
    connectionLost(replies.error().message);
    return false;
  }
  auto verdict = judgeFence(mac_, settings_, epoch_, replies->data(), Clock::now() - lastRenewal_);
  if (verdict.fenced) return fence(verdict);
  // Not fenced: the renewal goes with the next batch.
  nextRenewal_ = Clock::now();
  return true;
}

bool OutboxLoop::fence(const FenceVerdict& verdict) {
  const std::uint64_t dead = epoch_;
  epoch_ = verdict.nextEpoch;
  publicEpoch_.store(epoch_, std::memory_order_release);
  sequences_.clear();
  // What the dead epoch queued was meant for bindings the others have let
  // go of: none of it is sent. Jobs are the owner's and still run, after it
  // was told.
  std::size_t dropped = unsent_.size() + unheard_.size();
  unsent_.clear();
  unheard_.clear();
  {
    std::lock_guard lock(mu_);
    auto sends = std::remove_if(queue_.begin(), queue_.end(),
                                [](const Item& item) { return !item.job && item.held.empty(); });
    dropped += static_cast<std::size_t>(queue_.end() - sends);
    queue_.erase(sends, queue_.end());
  }
  spdlog::warn(
      "Cluster: instance {} was taken for dead at epoch {} ({}); registering again as epoch {}; "
      "messages of the old epoch dropped: {}",
      settings_.instanceId, dead, verdict.why, epoch_, dropped);
  pendingFence_ = verdict;
  return finishFence();
}

bool OutboxLoop::finishFence() {
  auto replies = conn_->pipeline(registration(mac_, settings_, epoch_));
  if (!replies.ok()) {
    connectionLost(replies.error().message);
    return false;
  }
  pendingFence_.reset();
  auto now = Clock::now();
  lastRenewal_ = now;
  nextRenewal_ = now + settings_.ttl / 3;
  // Directory and presence go again under the new epoch.
  lastDirectory_.reset();
  nextDirectory_ = now;
  nextPresence_ = now;
  if (callbacks_.onFenced) callbacks_.onFenced();
  return true;
}

void OutboxLoop::unregister() {
  const auto& id = settings_.instanceId;
  // The epoch key stays (it expires on its own): watchers tell a stop from
  // a Redis that lost everything by it.
  auto replies = conn_->pipeline(
      {{"DEL", keys::instance(id), keys::rooms(id), keys::presence(id)}, {"SREM", keys::instances(), id}});
  if (!replies.ok()) spdlog::warn("Cluster: could not unregister from Redis: {}", replies.error().message);
}

}  // namespace quorlane::cluster
