#pragma once
// The subscriber thread of a link: it waits on the instance's channel,
// judges each frame (Reception) and hands the messages of those it accepts
// to the owner, in order. When Redis goes away it subscribes again once it
// is back; what was published meanwhile is lost (Redis keeps no messages for
// absent subscribers), which the next frame's sequence number shows.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "cluster/freeze.hpp"
#include "cluster/link.hpp"
#include "cluster/reception.hpp"
#include "cluster/redis_connection.hpp"

namespace quorlane::cluster {

class SubscriberLoop {
 public:
  // `conn` is connected and already subscribed to `channel`.
  SubscriberLoop(std::string channel, Reception& reception, const LinkCallbacks& callbacks,
                 const Freeze& freeze, std::unique_ptr<RedisConnection> conn);
  ~SubscriberLoop();
  SubscriberLoop(const SubscriberLoop&) = delete;
  SubscriberLoop& operator=(const SubscriberLoop&) = delete;

  // Subscribes `conn` to `channel` and waits for Redis to confirm it: once
  // this returns, every message published to the channel reaches it.
  static util::MaybeError subscribe(RedisConnection& conn, const std::string& channel);

  void start();
  // Wakes the thread wherever it waits and joins it. Idempotent.
  void stop();

 private:
  void run();
  void deliver(std::string_view payload);
  // Waits for `ms` or until stop(); true when stopped.
  bool pause(std::chrono::milliseconds ms) const;

  std::string channel_;
  Reception& reception_;
  const LinkCallbacks& callbacks_;
  const Freeze& freeze_;
  std::unique_ptr<RedisConnection> conn_;
  // stop() writes a byte to the pipe and never reads it, so every later
  // wait of the thread ends at once.
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex stopMu_;
  std::thread thread_;
};

}  // namespace quorlane::cluster
