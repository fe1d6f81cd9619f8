#pragma once
// Notices instances that died: their liveness key expired (or was deleted
// when they stopped). Every live instance must learn of each death, so the
// id of a dead instance stays in the set for a time-to-live after a watcher
// first finds it dead - long enough for every other watcher, each looking
// every third of it, to find it there too - and only then is it taken out.
// Each watcher also remembers the ids it last saw alive: one that stopped
// cleanly (its id taken out of the set at once) counts as gone as well.
// Each id is reported once per watcher (again only if it comes back to life
// and dies once more).

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cluster/redis_connection.hpp"
#include "util/error.hpp"

namespace quorlane::cluster {

class DeathWatch {
 public:
  DeathWatch(std::string self, std::chrono::milliseconds ttl) : self_(std::move(self)), ttl_(ttl) {}

  // Given the members of the set (SMEMBERS), checks which are alive, takes
  // the dead out of the set and returns the ids newly found gone.
  util::Result<std::vector<std::string>> scan(RedisConnection& conn, const std::vector<Reply>& members);

  // Ids found alive elsewhere (a directory read, on any thread): counted as
  // seen alive at the next scan, so that an instance that registered and
  // left between two scans is still reported gone to whoever knew of it.
  void heardOf(const std::vector<std::string>& ids);

 private:
  std::string self_;
  std::chrono::milliseconds ttl_;
  // When this watcher first found each dead id still in the set.
  std::map<std::string, std::chrono::steady_clock::time_point> deadSince_;
  std::set<std::string> knownAlive_;
  std::set<std::string> reported_;
  std::mutex heardMu_;
  std::set<std::string> heard_;  // guarded by heardMu_
};

}  // namespace quorlane::cluster
