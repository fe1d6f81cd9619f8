#include "cluster/link.hpp"

#include <mutex>
#include <utility>

#include "cluster/directory_reader.hpp"
#include "cluster/frame.hpp"
#include "cluster/freeze.hpp"
#include "cluster/instance_id.hpp"
#include "cluster/keys.hpp"
#include "cluster/link_counters.hpp"
#include "cluster/link_testing.hpp"
#include "cluster/mac.hpp"
#include "cluster/outbox_loop.hpp"
#include "cluster/reception.hpp"
#include "cluster/redis_connection.hpp"
#include "cluster/redis_url.hpp"
#include "cluster/registration.hpp"
#include "cluster/subscriber_loop.hpp"
#include "util/log.hpp"

namespace quorlane::cluster {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{2'000};
// How long the outbox waits for a batch's replies before it takes Redis for
// lost. The subscriber waits for messages without limit.
constexpr std::chrono::milliseconds kCommandTimeout{2'000};
// Renewal every third of the time-to-live must still leave Redis a moment.
constexpr std::chrono::milliseconds kShortestTtl{30};

util::MaybeError checkSettings(const LinkSettings& s) {
  if (!isInstanceId(s.instanceId)) {
    return util::makeError(
        "the cluster instance id must be letters and digits only, not empty and at most 64");
  }
  if (s.secret.empty()) {
    return util::makeError(
        "the cluster needs a shared secret: give every instance the same one, long and random; without it "
        "anyone who can write to Redis could speak for any instance");
  }
  if (s.ttl < kShortestTtl) return util::makeError("the cluster time-to-live must be at least 30 ms");
  if (s.directoryPeriod.count() <= 0 || s.presencePeriod.count() <= 0) {
    return util::makeError("the cluster's directory and presence periods must be positive");
  }
  return std::nullopt;
}

}  // namespace

struct Link::Impl {
  Impl(LinkSettings s, LinkCallbacks c, const RedisUrl& url)
      : settings(std::move(s)),
        callbacks(std::move(c)),
        reception(settings.instanceId, settings.secret, counters),
        reader(url, settings.secret, counters) {}

  // Declared first: the loops below hold references to them.
  LinkSettings settings;
  LinkCallbacks callbacks;
  LinkCounters counters;
  Freeze freeze;
  Reception reception;
  DirectoryReader reader;
  std::unique_ptr<OutboxLoop> outbox;
  std::unique_ptr<SubscriberLoop> subscriber;
};

util::Result<std::unique_ptr<Link>> Link::open(LinkSettings settings, LinkCallbacks callbacks) {
  if (auto err = checkSettings(settings)) return *err;
  auto url = parseRedisUrl(settings.redisUrl);
  if (!url.ok()) return url.error();
  url->caFile = settings.redisCaFile;
  std::string masked = maskedRedisUrl(settings.redisUrl);

  auto outConn = RedisConnection::open(*url, kConnectTimeout, kCommandTimeout);
  if (!outConn.ok()) return outConn.error();
  // A fresh process's id was just drawn: its first registration is epoch 1.
  Mac mac(settings.secret);
  auto registered = (*outConn)->pipeline(registration(mac, settings, 1));
  if (!registered.ok()) return util::makeError("cannot register with Redis: " + registered.error().message);
  for (const auto& r : *registered) {
    if (r.isError()) return util::makeError("Redis refused to register the instance: " + r.text);
  }

  auto subConn = RedisConnection::open(*url, kConnectTimeout, kCommandTimeout);
  std::string channel = keys::channel(settings.instanceId);
  util::MaybeError subscribeError;
  if (!subConn.ok()) {
    subscribeError = subConn.error();
  } else {
    subscribeError = SubscriberLoop::subscribe(**subConn, channel);
  }
  if (subscribeError) {
    const auto& id = settings.instanceId;
    (*outConn)->pipeline({{"DEL", keys::instance(id), keys::epoch(id)}, {"SREM", keys::instances(), id}});
    return *subscribeError;
  }

  const auto& pred = settings.predecessor;
  if (!pred.empty() && pred != settings.instanceId) {
    // Its id stays in the set: the others' watches find it there without
    // its key, take it for dead, and let go of what they shared with it.
    auto removed =
        (*outConn)->pipeline({{"DEL", keys::instance(pred), keys::rooms(pred), keys::presence(pred)}});
    if (removed.ok() && !removed->empty() && removed->front().integer > 0) {
      spdlog::info("Cluster: removed the registration of instance {}, this data directory's previous run",
                   pred);
    }
  }

  auto impl = std::make_unique<Impl>(std::move(settings), std::move(callbacks), *url);
  impl->outbox = std::make_unique<OutboxLoop>(impl->settings, impl->callbacks, impl->reception, impl->freeze,
                                              std::move(*outConn));
  impl->subscriber = std::make_unique<SubscriberLoop>(std::move(channel), impl->reception, impl->callbacks,
                                                      impl->freeze, std::move(*subConn));
  impl->outbox->start();
  impl->subscriber->start();
  spdlog::info("Cluster: instance {} on Redis at {}", impl->settings.instanceId, masked);
  return std::unique_ptr<Link>(new Link(std::move(impl)));
}

Link::Link(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Link::~Link() { stop(); }

const std::string& Link::instanceId() const { return impl_->settings.instanceId; }

LinkCounts Link::counts() const { return impl_->counters.snapshot(); }

void Link::send(const std::string& to, std::string message) { impl_->outbox->send(to, std::move(message)); }

void Link::post(std::function<void(Outbox&)> job) { impl_->outbox->post(std::move(job)); }

namespace {

// What was read lives: the death watch now knows of it, even if it leaves
// before the watch's next look.
util::Result<std::vector<InstanceEntry>> noted(util::Result<std::vector<InstanceEntry>> read,
                                               OutboxLoop& outbox) {
  // A failed read says nothing about who is alive, so the watch is left alone.
  if (!read.ok()) return read;
  std::vector<std::string> ids;
  ids.reserve(read->size());
  for (const auto& entry : *read) ids.push_back(entry.id);
  outbox.heardOf(ids);
  return read;
}

}  // namespace

util::Result<std::vector<InstanceEntry>> Link::readRooms() const {
  return noted(impl_->reader.read([](const std::string& id) { return keys::rooms(id); }), *impl_->outbox);
}

util::Result<std::vector<InstanceEntry>> Link::readPresence() const {
  return noted(impl_->reader.read([](const std::string& id) { return keys::presence(id); }), *impl_->outbox);
}

util::Result<std::vector<bool>> Link::claim(const std::vector<std::string>& keys,
                                            std::chrono::milliseconds ttl) const {
  return impl_->reader.claim(keys, impl_->settings.instanceId, ttl);
}

void Link::writeHeld(const std::string& name, std::string value) {
  impl_->outbox->hold(name, std::move(value), false);
}

void Link::dropHeld(const std::string& name) { impl_->outbox->hold(name, {}, true); }

util::Result<std::vector<std::string>> Link::heldBy(const std::string& id) const {
  return impl_->reader.heldBy(id);
}

util::Result<std::optional<std::string>> Link::takeHeld(const std::string& from,
                                                        const std::string& name) const {
  return impl_->reader.takeHeld(from, impl_->settings.instanceId, impl_->outbox->epoch(), name,
                                keys::longLived(impl_->settings.ttl));
}

util::Result<std::vector<std::string>> Link::holdersOf(const std::vector<std::string>& names) const {
  return impl_->reader.holdersOf(names);
}

void Link::stop() {
  // The outbox goes first, so messages can still arrive while it sends its last batch and
  // unregisters.
  impl_->outbox->stop(OutboxLoop::StopMode::Unregister);
  impl_->subscriber->stop();
}

void LinkTesting::pause(Link& link, std::chrono::milliseconds duration) {
  link.impl_->freeze.until(std::chrono::steady_clock::now() + duration);
  link.impl_->outbox->nudge();
}

void LinkTesting::abandon(Link& link) {
  // The first stop mode sticks: when the Link's destructor later asks for Unregister, the outbox
  // has already ended and the keys are left to expire.
  link.impl_->outbox->stop(OutboxLoop::StopMode::Abandon);
  link.impl_->subscriber->stop();
}

}  // namespace quorlane::cluster
