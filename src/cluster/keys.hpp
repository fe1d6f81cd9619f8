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
// A room id one instance holds for the whole cluster (value: its id).
inline std::string roomId(const std::string& room) { return "quorlane:roomid:" + room; }
// The epoch of the instance's current registration, and the latest epoch of
// it a watcher found dead. Both outlive the instance's other keys by far, so
// that whoever looks later can still learn them.
inline std::string epoch(const std::string& id) { return "quorlane:epoch:" + id; }
inline std::string dead(const std::string& id) { return "quorlane:dead:" + id; }

// A value one instance holds for the cluster (held_values.hpp), who holds
// it, and the names each instance holds.
inline std::string held(const std::string& name) { return "quorlane:held:" + name; }
inline std::string holder(const std::string& name) { return "quorlane:holder:" + name; }
inline std::string holds(const std::string& id) { return "quorlane:holds:" + id; }

inline std::string millis(std::chrono::milliseconds ms) { return std::to_string(ms.count()); }

// How much longer than the instance's keys its epoch and death records live.
inline constexpr int kLongLivedFactor = 100;
inline std::chrono::milliseconds longLived(std::chrono::milliseconds ttl) { return ttl * kLongLivedFactor; }

}  // namespace quorlane::cluster::keys
