#pragma once
// An instance's registration under an epoch, and the check, made at every
// renewal, of whether the others have taken it for dead meanwhile.
//
// It has been taken for dead - fenced - when a watcher recorded its current
// epoch dead, or when its liveness key had expired while its last renewal is
// older than the time-to-live, so that a watcher may have found it dead
// without having recorded it yet. A Redis that restarted empty is no such
// case: the long-lived epoch key is gone with everything else, nobody could
// have recorded a death, and the instance registers again as it was.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cluster/link.hpp"
#include "cluster/mac.hpp"
#include "cluster/redis_connection.hpp"

namespace quorlane::cluster {

// Three commands whose replies judgeFence() reads.
std::vector<Command> fenceCheck(const std::string& id);
inline constexpr std::size_t kFenceCheckCommands = 3;

// Marks the instance alive for the time-to-live under `epoch` (its record
// signed), keeps its epoch for far longer, and lists it. The liveness key
// goes first: whoever finds an id in the set without its key may take it for
// dead, and a watcher that finds the key missing reads the epoch of the
// registration that lapsed, not of the next one.
std::vector<Command> registration(Mac& mac, const LinkSettings& settings, std::uint64_t epoch);

struct FenceVerdict {
  bool fenced = false;
  // Fenced only: the epoch to register under now, and why, for the log.
  std::uint64_t nextEpoch = 0;
  std::string why;
};

// `replies` are those of fenceCheck(), `sinceRenewal` how long ago the last
// renewal was answered.
FenceVerdict judgeFence(Mac& mac, const LinkSettings& settings, std::uint64_t epoch, const Reply* replies,
                        std::chrono::steady_clock::duration sinceRenewal);

}  // namespace quorlane::cluster
