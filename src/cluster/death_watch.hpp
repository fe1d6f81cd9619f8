#pragma once
// Notices instances that died: their liveness key expired (or was deleted
// when they stopped), or they registered anew under a later epoch (they
// found themselves taken for dead and let go of everything), or a watcher
// recorded their current epoch dead. Every live instance must learn of each
// death, so the id of a dead instance stays in the set for a time-to-live
// after a watcher first finds it dead - long enough for every other watcher,
// each looking every third of it, to find it there too - and only then is
// it taken out. Each watcher also remembers the ids it last saw alive, with
// their epochs: one that stopped cleanly (its id taken out of the set at
// once) counts as gone as well, and so does an epoch replaced by a later one
// between two looks. Each epoch of an id is reported once per watcher.
//
// An instance that stops keeps its epoch key: a known instance found
// without it means Redis lost its keys, not that it died, and it is given a
// time-to-live to register again.
//
// A watcher records each death it finds (quorlane:dead:<id>, the epoch
// found dead, signed) before reporting it: the instance reads it at its next
// renewal and so learns it was fenced.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cluster/mac.hpp"
#include "cluster/redis_connection.hpp"
#include "util/error.hpp"

namespace quorlane::cluster {

class DeathWatch {
 public:
  DeathWatch(std::string self, std::chrono::milliseconds ttl) : self_(std::move(self)), ttl_(ttl) {}

  struct Gone {
    std::string id;
    std::uint64_t epoch = 0;  // 0: not known (no authentic epoch was found)
    bool operator==(const Gone&) const = default;
  };

  // Given the members of the set (SMEMBERS), checks which are alive and
  // under which epoch, records and returns the deaths newly found, and takes
  // long-dead ids out of the set. `mac` verifies and signs the records.
  util::Result<std::vector<Gone>> scan(RedisConnection& conn, Mac& mac, const std::vector<Reply>& members);

  // Ids found alive elsewhere (a directory read, on any thread): counted as
  // seen alive at the next scan, so that an instance that registered and
  // left between two scans is still reported gone to whoever knew of it.
  void heardOf(const std::vector<std::string>& ids);

 private:
  bool reportedAt(const std::string& id, std::uint64_t epoch) const;

  std::string self_;
  std::chrono::milliseconds ttl_;
  // When this watcher first found each dead id still in the set.
  std::map<std::string, std::chrono::steady_clock::time_point> deadSince_;
  // When each id known alive was first found without even its epoch key.
  std::map<std::string, std::chrono::steady_clock::time_point> forgottenSince_;
  // Ids last seen alive, with the epoch they had (0: not known).
  std::map<std::string, std::uint64_t> knownAlive_;
  // The latest epoch reported gone of each id. One entry per instance that
  // died while this one ran: a process draws a new id each time it starts.
  std::map<std::string, std::uint64_t> reported_;
  std::mutex heardMu_;
  std::set<std::string> heard_;  // guarded by heardMu_
};

}  // namespace quorlane::cluster
