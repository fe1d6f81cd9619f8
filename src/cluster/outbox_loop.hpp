#pragma once
// The outbox thread of a link: it sends what the owner queues, keeps the
// instance registered, writes its directory and presence, and watches for
// dead instances - all over one connection, one round trip per batch. At
// each renewal it also learns whether it was taken for dead (fenced), and
// then registers anew under the next epoch (see registration.hpp).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cluster/death_watch.hpp"
#include "cluster/freeze.hpp"
#include "cluster/link.hpp"
#include "cluster/mac.hpp"
#include "cluster/reception.hpp"
#include "cluster/redis_connection.hpp"
#include "cluster/registration.hpp"

namespace quorlane::cluster {

class OutboxLoop {
 public:
  // `conn` is connected, and the instance registered through it under
  // epoch 1. The deaths it finds are marked in `reception`.
  OutboxLoop(const LinkSettings& settings, const LinkCallbacks& callbacks, Reception& reception,
             const Freeze& freeze, std::unique_ptr<RedisConnection> conn);
  ~OutboxLoop();
  OutboxLoop(const OutboxLoop&) = delete;
  OutboxLoop& operator=(const OutboxLoop&) = delete;

  void start();
  void send(const std::string& to, std::string message);
  void post(std::function<void(Link::Outbox&)> job);
  // A held value written (or given up, `value` empty and `drop`), in order
  // with the sends; see held_values.hpp.
  void hold(const std::string& name, std::string value, bool drop);
  // The epoch the instance is registered under now, for any thread.
  std::uint64_t epoch() const { return publicEpoch_.load(std::memory_order_acquire); }
  // Any thread: these instances were just seen alive (see DeathWatch).
  void heardOf(const std::vector<std::string>& ids) { deaths_.heardOf(ids); }
  // Any thread: wakes the thread, to see a freeze begin.
  void nudge() { wake_.notify_one(); }

  enum class StopMode {
    // Send what is queued, then delete the instance's keys.
    Unregister,
    // Leave at once, as a crashed process would: nothing more is written
    // and the keys expire on their own.
    Abandon,
  };
  // Returns when the thread has ended. Calls after the first do nothing.
  void stop(StopMode mode);

 private:
  struct Item {
    std::string to;  // a send, when `job` and `held` are empty
    std::string message;
    std::function<void(Link::Outbox&)> job;
    std::string held;  // a held value's name: `message` is written, or dropped
    bool drop = false;
  };
  using Clock = std::chrono::steady_clock;

  void run();
  // After a stall (frozen, or away from Redis) longer than a renewal
  // period, asks Redis whether the instance was fenced before sending
  // anything; false when the connection failed.
  bool checkFence();
  // Registers anew under the verdict's epoch, drops what the old epoch had
  // queued and tells the owner; false when the connection failed (the fence
  // is then finished once Redis is back).
  bool fence(const FenceVerdict& verdict);
  bool finishFence();
  // Sends one batch, after what a failed batch left unsent, with whatever
  // periodic writes are due; false when the connection failed.
  bool sendBatch(std::vector<Item>& batch);
  void reportDrops();
  void watchForDeaths(const Reply& members);
  std::string frame(const std::string& to, std::string_view bundle);
  bool reconnect();
  void connectionLost(const std::string& why);
  void unregister();

  const LinkSettings& settings_;
  const LinkCallbacks& callbacks_;
  std::unique_ptr<RedisConnection> conn_;  // the thread's alone once started
  Reception& reception_;
  const Freeze& freeze_;
  DeathWatch deaths_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Item> queue_;
  bool stopping_ = false;
  // Redis is away: sends past the limit are dropped, their destinations
  // noted for onSendsDropped.
  bool away_ = false;
  std::set<std::string> droppedTo_;
  std::size_t droppedSends_ = 0;
  StopMode stopMode_ = StopMode::Unregister;
  std::thread thread_;
  std::mutex stopMu_;  // one stop() at a time; the second finds it done

  // The thread's own state.
  Mac mac_;
  std::uint64_t epoch_ = 1;
  std::atomic<std::uint64_t> publicEpoch_{1};
  // The sequence number of the last frame to each destination in this
  // epoch.
  std::unordered_map<std::string, std::uint64_t> sequences_;
  // When Redis last answered a renewal (or the registration).
  Clock::time_point lastRenewal_{};
  // A fence whose registration has not gone through yet.
  std::optional<FenceVerdict> pendingFence_;
  bool connected_ = true;
  std::chrono::milliseconds backoff_{0};
  Clock::time_point retryAt_{};
  // The publishes of a failed batch that Redis never answered, in order:
  // they go first in the next batch.
  std::vector<Command> unsent_;
  // The held values' writes a failed batch left unanswered, with their
  // names, in order: they go first in the next batch.
  struct HeldName {
    std::string name;
    bool drop = false;
  };
  std::vector<Command> unsentHeld_;
  std::vector<HeldName> unsentHeldNames_;
  // Where each held value still queued sits in the queue (guarded by mu_).
  std::unordered_map<std::string, std::size_t> queuedHeld_;
  // Publishes Redis took but nobody was subscribed to hear: the destination
  // was between two subscriptions (its connection to Redis lost, or Redis
  // restarted). They go again, first and in order, until it hears them, it
  // is found dead, or they have waited longer than an instance can be away
  // and alive.
  struct Unheard {
    Command publish;
    std::string to;
    Clock::time_point since;
  };
  std::vector<Unheard> unheard_;
  Clock::time_point retryUnheardAt_{};
  // Drops what waited too long for its destination (and reports it, as a
  // send dropped) and what waits for an instance just found dead.
  void expireUnheard(const std::vector<std::string>& gone);
  // No death is judged before this: after an outage the others need a
  // moment to register again.
  Clock::time_point judgeDeathsFrom_{};
  std::optional<std::string> lastDirectory_;
  Clock::time_point nextDirectory_{};
  Clock::time_point nextPresence_{};
  Clock::time_point nextRenewal_{};
};

}  // namespace quorlane::cluster
