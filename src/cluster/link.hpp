#pragma once
// One instance's link to the rest of the cluster, through Redis: it keeps
// the instance registered under a time-to-live, publishes the instance's
// room directory and presence, carries messages to other instances (one
// pub/sub channel per instance) and notices instances that have died.
//
// This folder knows nothing of clients, rooms or matches: what it publishes
// comes from callbacks, and the messages it carries are opaque bytes. It
// blocks on Redis, so all of its own work runs on two threads of its own
// (the outbox and the subscriber); the blocking reads below are for worker
// threads, never for an event loop.
//
// Keys (every one but the set expires after `ttl` unless renewed):
//   quorlane:instances             set of the ids of registered instances
//   quorlane:instance:<id>         the instance is alive (value: its record)
//   quorlane:rooms:<id>            the instance's room directory (opaque)
//   quorlane:presence:<id>         the instance's presence (opaque)
//   quorlane:epoch:<id>            the epoch of its registration (lives
//                                  far longer than the ttl)
//   quorlane:dead:<id>             the latest epoch of it found dead (as long)
// Channel: quorlane:to:<id>        messages for instance <id>
//
// Each registration of an instance has an epoch, 1 for a fresh process and
// one more each time it finds it was taken for dead. Every value above but
// the set is signed with the secret, under its key's name and the writer's
// epoch; every message travels in a signed frame numbered per destination
// within the sender's epoch (frame.hpp). What fails is dropped and counted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace quorlane::cluster {

struct LinkSettings {
  // redis://[[user]:password@]host[:port][/db], or rediss:// over TLS
  std::string redisUrl;
  // For rediss://: a PEM file of the authorities the server's certificate
  // must chain to; empty: the system's.
  std::string redisCaFile;
  // This instance's id: letters and digits only, at most 64. Drawn at
  // start-up.
  std::string instanceId;
  // What other instances may show of this one (its address, say); stored as
  // the value of quorlane:instance:<id>.
  std::string record;
  // How long the instance's keys live without renewal. They are renewed
  // every third of it; an instance silent for longer counts as dead.
  std::chrono::milliseconds ttl{10'000};
  // How often the outbox asks for the room directory and writes it when it
  // differs from what it wrote last.
  std::chrono::milliseconds directoryPeriod{100};
  // How often it asks for the presence and writes it.
  std::chrono::milliseconds presencePeriod{1'000};
  // How many sends and jobs may wait while Redis is away. Jobs always wait;
  // a send past the limit is dropped and its destination reported through
  // onSendsDropped once Redis is back.
  std::size_t awayLimit = 20'000;
  // The cluster's shared secret: every message between instances and every
  // value an instance writes for the others is authenticated with it, and
  // what fails is dropped and counted. Required: open() refuses without it.
  std::string secret;
  // An instance known to have ended (this one's previous run): its keys are
  // deleted once this one is registered, so the others find it gone at
  // their next look instead of when its keys expire. Empty for none.
  std::string predecessor;
};

// What the link asks of its owner. Every callback may be empty.
struct LinkCallbacks {
  // A message published to this instance, with the id of the instance
  // that sent it, as its frame's MAC proves it. Runs on the subscriber
  // thread, one message at a time, in the order of publication.
  std::function<void(std::string_view from, std::string_view message)> onMessage;
  // The current room directory, on the outbox thread every directoryPeriod.
  std::function<std::string()> directory;
  // The current presence, on the outbox thread every presencePeriod.
  std::function<std::string()> presence;
  // Another instance's keys have expired: it is dead, and its id is taken out
  // of the set. Runs on the outbox thread, once per dead instance, on every
  // live instance. An instance that stopped cleanly is reported too, by those
  // that had seen it alive (they look every third of the ttl). So is one
  // that registered anew under a later epoch (it was fenced and let go of
  // everything): what it was is gone, though its id lives on; what it sent
  // under the dead epoch is dropped from then on (counted as stale).
  std::function<void(const std::string& instanceId)> onInstanceGone;
  // Sends to this instance were dropped while Redis was away (more were
  // queued than the link keeps): what it was told is no longer whole. Runs
  // on the outbox thread once Redis is back, once per destination.
  std::function<void(const std::string& instanceId)> onSendsDropped;
  // Messages from that instance were lost on their way (their sequence has
  // a gap): what it told this one is no longer whole. Runs on the subscriber
  // thread, before the first message after the gap is handed on.
  std::function<void(const std::string& instanceId)> onGap;
  // This instance was taken for dead by the others (paused or cut off past
  // the time-to-live): they have let go of everything it shared with them
  // and ignore what it sent before. The link has registered it anew under a
  // new epoch; the owner must let go of its side too. Runs on the outbox
  // thread, once per such registration, before anything queued later is
  // sent. The sends queued before it are dropped with the old epoch's frames
  // (their count is logged); the jobs queued before it still run, after it.
  std::function<void()> onFenced;
  // A held value this instance wrote was refused: another instance has
  // taken its name over (this one was taken for dead, or stopped). Runs on
  // the outbox thread.
  std::function<void(const std::string& name)> onHeldLost;
};

// What the link refused of what reached it, since it opened.
struct LinkCounts {
  std::uint64_t forged = 0;     // failed authentication (or does not parse)
  std::uint64_t stale = 0;      // from an epoch of its sender already dead
  std::uint64_t duplicate = 0;  // a message already received, sent again
  std::uint64_t gaps = 0;       // sequence gaps found
};

// One live instance as the readers below see it.
struct InstanceEntry {
  std::string id;
  std::string record;
  // The opaque value last written for it; empty when it has none.
  std::string value;
  // The epoch of its registration.
  std::uint64_t epoch = 0;
};

class Link {
 public:
  // Connects (twice: the outbox's connection and the subscriber's),
  // registers the instance, subscribes to its channel and starts both
  // threads. The error is for the operator starting the server and never
  // contains the URL's password.
  static util::Result<std::unique_ptr<Link>> open(LinkSettings settings, LinkCallbacks callbacks);
  ~Link();  // stop()
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const std::string& instanceId() const;
  LinkCounts counts() const;

  // Publishes `message` to instance `to`. Never blocks: the outbox sends it,
  // in the order of the calls, batching whatever has queued meanwhile. While
  // Redis is away sends wait for it (up to awayLimit); a batch whose
  // connection failed is sent again, from its first unanswered message.
  void send(const std::string& to, std::string message);

  // Runs `job` on the outbox thread, in order with the sends queued before
  // it. What the job publishes through the Outbox goes out before anything
  // queued after the job.
  class Outbox {
   public:
    virtual ~Outbox() = default;
    virtual void publish(const std::string& to, std::string message) = 0;
  };
  void post(std::function<void(Outbox&)> job);

  // Blocking reads, for worker threads. Each live instance (this one
  // included) with the value of its rooms or presence key. An instance whose
  // liveness key has expired is left out. An error when Redis cannot be
  // reached.
  util::Result<std::vector<InstanceEntry>> readRooms() const;
  util::Result<std::vector<InstanceEntry>> readPresence() const;
  // Blocking, for worker threads: claims each of `keys` for this instance
  // for `ttl` unless another instance holds it; which ones it now holds.
  util::Result<std::vector<bool>> claim(const std::vector<std::string>& keys,
                                        std::chrono::milliseconds ttl) const;

  // Held values (held_values.hpp): the latest copy of something this
  // instance owns, kept in Redis so that another can take it over. Never
  // blocks: written in order with the sends, the latest of each name only.
  void writeHeld(const std::string& name, std::string value);
  void dropHeld(const std::string& name);
  // Blocking, for worker threads. The names instance `id` holds.
  util::Result<std::vector<std::string>> heldBy(const std::string& id) const;
  // Takes the name over from instance `from` and reads its value: nothing
  // when `from` did not hold it (another took it first) or the value is not
  // authentic. Once taken, `from`'s writes of it are refused.
  util::Result<std::optional<std::string>> takeHeld(const std::string& from, const std::string& name) const;
  // Who holds each name now ("" for nobody).
  util::Result<std::vector<std::string>> holdersOf(const std::vector<std::string>& names) const;

  // Unregisters the instance (its keys deleted, its id out of the set),
  // stops both threads and closes the connections. Messages still queued are
  // sent first when Redis answers. Idempotent. Not from one of this link's
  // own callbacks (it joins the threads they run on).
  void stop();

  struct Impl;

 private:
  friend struct LinkTesting;  // link_testing.hpp: a crash, for tests
  explicit Link(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The URL with its password shown as "***": a form that may be logged.
std::string maskedRedisUrl(std::string_view url);

}  // namespace quorlane::cluster
