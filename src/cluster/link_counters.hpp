#pragma once
// The link's counts of what it refused, bumped by its threads and the
// directory readers, read by anyone.

#include <atomic>
#include <cstdint>

#include "cluster/link.hpp"

namespace quorlane::cluster {

struct LinkCounters {
  std::atomic<std::uint64_t> forged{0};
  std::atomic<std::uint64_t> stale{0};
  std::atomic<std::uint64_t> duplicate{0};
  std::atomic<std::uint64_t> gaps{0};

  LinkCounts snapshot() const {
    return LinkCounts{forged.load(std::memory_order_relaxed), stale.load(std::memory_order_relaxed),
                      duplicate.load(std::memory_order_relaxed), gaps.load(std::memory_order_relaxed)};
  }
};

}  // namespace quorlane::cluster
