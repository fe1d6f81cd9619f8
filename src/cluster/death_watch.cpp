#include "cluster/death_watch.hpp"

#include "cluster/keys.hpp"

namespace quorlane::cluster {

void DeathWatch::heardOf(const std::vector<std::string>& ids) {
  std::lock_guard lock(heardMu_);
  for (const auto& id : ids) {
    if (id != self_) heard_.insert(id);
  }
}

util::Result<std::vector<std::string>> DeathWatch::scan(RedisConnection& conn,
                                                        const std::vector<Reply>& members) {
  {
    std::lock_guard lock(heardMu_);
    knownAlive_.merge(heard_);
    heard_.clear();
  }
  std::vector<std::string> ids;
  std::vector<Command> checks;
  for (const auto& m : members) {
    if (m.type != Reply::Type::String || m.text == self_) continue;
    ids.push_back(m.text);
    checks.push_back({"EXISTS", keys::instance(m.text)});
  }
  std::set<std::string> alive;
  std::set<std::string> unknown;
  std::vector<std::string> deadMembers;
  if (!checks.empty()) {
    auto replies = conn.pipeline(checks);
    if (!replies.ok()) return replies.error();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if ((*replies)[i].type != Reply::Type::Integer) {
        unknown.insert(ids[i]);  // decided next time
        continue;
      }
      if ((*replies)[i].integer > 0) {
        alive.insert(ids[i]);
      } else {
        deadMembers.push_back(ids[i]);
      }
    }
  }
  // Taking an id out of the set is only cleanup, and waits until every
  // watcher has had its chance to find it there; several watchers may do it
  // at once, and a late renewal of a stalled instance may add it back.
  auto now = std::chrono::steady_clock::now();
  std::map<std::string, std::chrono::steady_clock::time_point> deadSince;
  Command srem = {"SREM", keys::instances()};
  for (const auto& id : deadMembers) {
    auto found = deadSince_.find(id);
    auto since = found == deadSince_.end() ? now : found->second;
    deadSince[id] = since;
    if (now - since >= ttl_) srem.push_back(id);
  }
  deadSince_ = std::move(deadSince);
  if (srem.size() > 2) {
    auto removed = conn.command(srem);
    if (!removed.ok()) return removed.error();
  }

  std::set<std::string> candidates(deadMembers.begin(), deadMembers.end());
  for (const auto& id : knownAlive_) {
    if (alive.count(id) == 0 && unknown.count(id) == 0) candidates.insert(id);
  }
  std::vector<std::string> gone;
  for (const auto& id : candidates) {
    if (reported_.insert(id).second) gone.push_back(id);
  }
  // An id seen alive again may die again; an id in neither list can never
  // be a candidate again, so it need not be remembered.
  std::set<std::string> keep;
  for (const auto& id : reported_) {
    if (alive.count(id) == 0 && candidates.count(id) != 0) keep.insert(id);
  }
  reported_ = std::move(keep);
  for (const auto& id : unknown) {
    if (knownAlive_.count(id) != 0) alive.insert(id);
  }
  knownAlive_ = std::move(alive);
  return gone;
}

}  // namespace quorlane::cluster
