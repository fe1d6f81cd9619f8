#pragma once
// The blocking reads of what every live instance published, for worker
// threads. They share one connection of their own under a mutex: a read is
// two short round trips, and the workers are few.
//
// Only authentic values are returned: an instance whose record fails its
// MAC is left out, and a value that fails (or belongs to an earlier epoch
// of its instance than its record) reads as none. Each failure is counted
// as forged and logged once per key.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

  // Sets each of `keys` to `value` for `ttl` where no instance has set it
  // yet (SET NX): which of them are now this caller's.
  util::Result<std::vector<bool>> claim(const std::vector<std::string>& keys, const std::string& value,
                                        std::chrono::milliseconds ttl);

  // Held values (held_values.hpp), for the link's blocking reads.
  util::Result<std::vector<std::string>> heldBy(const std::string& id);
  util::Result<std::optional<std::string>> takeHeld(const std::string& from, const std::string& id,
                                                    std::uint64_t epoch, const std::string& name,
                                                    std::chrono::milliseconds ttl);
  util::Result<std::vector<std::string>> holdersOf(const std::vector<std::string>& names);

 private:
  util::Result<std::vector<InstanceEntry>> readOnce(
      const std::function<std::string(const std::string&)>& valueKey);
  // Connects, or reconnects a connection found broken; caller holds mu_.
  util::MaybeError connected();
  void noteForged(const std::string& key);

  RedisUrl url_;
  std::mutex mu_;
  std::unique_ptr<RedisConnection> conn_;
  Mac mac_;  // guarded by mu_, as the rest
  LinkCounters& counters_;
  std::set<std::string> loggedForged_;
};

}  // namespace quorlane::cluster
