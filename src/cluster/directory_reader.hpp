#pragma once
// The blocking reads of what every live instance published, for worker
// threads. They share one connection of their own under a mutex: a read is
// two short round trips, and the workers are few.
//
// Only authentic values are returned: an instance whose record fails its
// MAC is left out, and a value that fails (or belongs to an earlier epoch
// of its instance than its record) reads as none. Each failure is counted
// as forged and logged once per key.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cluster/link.hpp"
#include "cluster/link_counters.hpp"
#include "cluster/mac.hpp"
#include "cluster/redis_connection.hpp"

namespace quorlane::cluster {

class DirectoryReader {
 public:
  DirectoryReader(RedisUrl url, std::string_view secret, LinkCounters& counters)
      : url_(std::move(url)), mac_(secret), counters_(counters) {}

  // Each live instance with the value of its key `valueKey(id)`.
  util::Result<std::vector<InstanceEntry>> read(
      const std::function<std::string(const std::string&)>& valueKey);

 private:
  util::Result<std::vector<InstanceEntry>> readOnce(
      const std::function<std::string(const std::string&)>& valueKey);
  void noteForged(const std::string& key);

  RedisUrl url_;
  std::mutex mu_;
  std::unique_ptr<RedisConnection> conn_;
  Mac mac_;  // guarded by mu_, as the rest
  LinkCounters& counters_;
  std::set<std::string> loggedForged_;
};

}  // namespace quorlane::cluster
