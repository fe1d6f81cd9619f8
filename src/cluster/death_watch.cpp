#include "cluster/death_watch.hpp"

#include <algorithm>

#include "cluster/keys.hpp"
#include "cluster/signed_value.hpp"

namespace quorlane::cluster {
namespace {

constexpr std::size_t kLooksPerId = 3;  // EXISTS, GET epoch, GET dead

std::uint64_t epochIn(Mac& mac, const std::string& key, const Reply& reply) {
  if (reply.type != Reply::Type::String) return 0;
  auto opened = openValue(mac, key, reply.text);
  return opened ? opened->epoch : 0;
}

}  // namespace

void DeathWatch::heardOf(const std::vector<std::string>& ids) {
  std::lock_guard lock(heardMu_);
  for (const auto& id : ids) {
    if (id != self_) heard_.insert(id);
  }
}

bool DeathWatch::reportedAt(const std::string& id, std::uint64_t epoch) const {
  auto it = reported_.find(id);
  return it != reported_.end() && it->second >= epoch;
}

util::Result<std::vector<DeathWatch::Gone>> DeathWatch::scan(RedisConnection& conn, Mac& mac,
                                                             const std::vector<Reply>& members) {
  {
    std::lock_guard lock(heardMu_);
    for (const auto& id : heard_) knownAlive_.try_emplace(id, 0);
    heard_.clear();
  }
  std::set<std::string> inSet;
  for (const auto& m : members) {
    if (m.type == Reply::Type::String && m.text != self_) inSet.insert(m.text);
  }
  std::vector<std::string> ids(inSet.begin(), inSet.end());
  for (const auto& [id, epoch] : knownAlive_) {
    if (inSet.count(id) == 0) ids.push_back(id);
  }
  if (ids.empty()) return std::vector<Gone>{};

  // One transaction, so that each id's key and epoch are read at the same
  // moment: a watcher that finds the key missing then reads the epoch that
  // lapsed, never the next one of an instance registering meanwhile.
  std::vector<Command> looks{{"MULTI"}};
  for (const auto& id : ids) {
    looks.push_back({"EXISTS", keys::instance(id)});
    looks.push_back({"GET", keys::epoch(id)});
    looks.push_back({"GET", keys::dead(id)});
  }
  looks.push_back({"EXEC"});
  auto replies = conn.pipeline(looks);
  if (!replies.ok()) return replies.error();
  const Reply& exec = replies->back();
  if (exec.type != Reply::Type::Array || exec.elements.size() != ids.size() * kLooksPerId) {
    return std::vector<Gone>{};  // decided next time
  }

  auto now = std::chrono::steady_clock::now();
  std::vector<Gone> gone;
  auto report = [&](const std::string& id, std::uint64_t epoch) {
    if (reportedAt(id, epoch)) return;
    gone.push_back({id, epoch});
    reported_[id] = epoch;
  };
  std::map<std::string, std::uint64_t> alive;
  std::map<std::string, std::chrono::steady_clock::time_point> deadSince;
  std::map<std::string, std::chrono::steady_clock::time_point> forgottenSince;
  Command srem = {"SREM", keys::instances()};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    const Reply* r = &exec.elements[i * kLooksPerId];
    if (r[0].type != Reply::Type::Integer) {
      // Decided next time.
      if (auto known = knownAlive_.find(id); known != knownAlive_.end()) alive.insert(*known);
      continue;
    }
    std::uint64_t epoch = epochIn(mac, keys::epoch(id), r[1]);
    std::uint64_t deadAt = epochIn(mac, keys::dead(id), r[2]);
    auto known = knownAlive_.find(id);
    std::uint64_t seen = known == knownAlive_.end() ? 0 : known->second;
    bool listed = inSet.count(id) != 0;
    if (listed && r[0].integer > 0) {
      // Alive - but a later epoch than the one last seen means the one seen
      // ended, and a recorded death of the current one means it is about to.
      if (seen != 0 && epoch > seen) report(id, seen);
      if (deadAt != 0 && deadAt >= epoch) report(id, deadAt);
      // Without an epoch to tell its lives apart, one seen alive again may
      // die again.
      if (epoch == 0 && deadAt == 0) reported_.erase(id);
      alive[id] = epoch != 0 ? epoch : seen;
      continue;
    }
    if (known != knownAlive_.end() && r[1].isNil()) {
      // Known alive, yet even its epoch is gone, which outlives it by far
      // and stays when it stops: Redis lost its keys (flushed, or restarted
      // empty) and the others register again within a renewal. Decided once
      // they had the time.
      auto found = forgottenSince_.find(id);
      auto since = found == forgottenSince_.end() ? now : found->second;
      if (now - since < ttl_) {
        forgottenSince[id] = since;
        alive[id] = seen;
        continue;
      }
    }
    if (listed) {
      // Taking an id out of the set is only cleanup, and waits until every
      // watcher has had its chance to find it there; several watchers may
      // do it at once, and a late renewal of a stalled instance may add it
      // back.
      auto found = deadSince_.find(id);
      auto since = found == deadSince_.end() ? now : found->second;
      deadSince[id] = since;
      if (now - since >= ttl_) srem.push_back(id);
    }
    // The epoch key outlives the liveness key; one that stopped cleanly
    // took it with it, and is known by the epoch last seen.
    report(id, epoch != 0 ? epoch : seen);
  }
  deadSince_ = std::move(deadSince);
  forgottenSince_ = std::move(forgottenSince);
  knownAlive_ = std::move(alive);

  std::vector<Command> writes;
  if (srem.size() > 2) writes.push_back(std::move(srem));
  for (const auto& g : gone) {
    if (g.epoch == 0) continue;
    // Only the highest epoch found dead matters; an older one written late
    // by a slower watcher costs nothing, as the instance also judges its own
    // lapsed registration.
    writes.push_back({"SET", keys::dead(g.id), signValue(mac, keys::dead(g.id), g.epoch, {}), "PX",
                      keys::millis(keys::longLived(ttl_))});
  }
  if (!writes.empty()) {
    auto written = conn.pipeline(writes);
    if (!written.ok()) return written.error();
  }
  return gone;
}

}  // namespace quorlane::cluster
