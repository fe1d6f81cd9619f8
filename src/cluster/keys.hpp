#pragma once
// The names of the keys and channels the instances share in Redis.

#include <chrono>
#include <string>
#include <vector>

#include "cluster/redis_connection.hpp"

namespace quorlane::cluster::keys {

inline std::string instances() { return "quorlane:instances"; }
inline std::string instance(const std::string& id) { return "quorlane:instance:" + id; }
inline std::string rooms(const std::string& id) { return "quorlane:rooms:" + id; }
inline std::string presence(const std::string& id) { return "quorlane:presence:" + id; }
inline std::string channel(const std::string& id) { return "quorlane:to:" + id; }

inline std::string millis(std::chrono::milliseconds ms) { return std::to_string(ms.count()); }

// Marks the instance alive for `ttl` and lists it. The liveness key goes
// first: whoever finds an id in the set without its key may take it for dead.
inline std::vector<Command> registration(const std::string& id, const std::string& record,
                                         std::chrono::milliseconds ttl) {
  return {{"SET", instance(id), record, "PX", millis(ttl)}, {"SADD", instances(), id}};
}

}  // namespace quorlane::cluster::keys
