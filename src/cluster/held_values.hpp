#pragma once
// Values one instance at a time holds in Redis for the whole cluster, by
// name: each is the latest copy of something the instance owns (a running
// match), kept so that another instance can take it over when the holder
// dies or stops.
//
// Keys, each living `ttl` from its last write:
//   quorlane:held:<name>     the value, signed under its key and the
//                            writer's epoch (signed_value.hpp)
//   quorlane:holder:<name>   "<id> <epoch>": who holds it
//   quorlane:holds:<id>      the set of the names the instance holds
//
// A write goes through only while the holder key is absent or names the
// writer, all in one script: once another instance has taken the name over,
// its old holder can neither write it again nor take it back, whatever it
// still believes. Taking over is the same check-and-set, from a named
// instance to the taker: of several instances that try, one wins.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/mac.hpp"
#include "cluster/redis_connection.hpp"

namespace quorlane::cluster {

// "<id> <epoch>", the holder key's value.
std::string holderValue(const std::string& id, std::uint64_t epoch);
// The id in a holder key's value (the value itself when it has no epoch).
std::string_view holderId(std::string_view value);

// Writes `value` under `name` for instance `id` at `epoch` if it may; the
// reply is 1 when it did, 0 when another instance holds the name.
Command heldWrite(Mac& mac, const std::string& id, std::uint64_t epoch, const std::string& name,
                  std::string_view value, std::chrono::milliseconds ttl);
// Gives the name up, if `id` holds it; its value goes with it.
Command heldDrop(const std::string& id, const std::string& name);
// Takes the name from instance `from` for `id` at `epoch`: 1 when `id`
// holds it now, 0 when `from` did not hold it (taken by another already, or
// never written).
Command heldTake(const std::string& from, const std::string& id, std::uint64_t epoch, const std::string& name,
                 std::chrono::milliseconds ttl);

// Whether a script's reply says it did what it was asked.
bool heldDone(const Reply& reply);

}  // namespace quorlane::cluster
