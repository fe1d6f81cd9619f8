#pragma once
// Room IDs this instance holds for the whole cluster. Each instance draws
// its rooms' IDs on its own, and two could draw the same one; an ID is
// therefore claimed in Redis (SET NX) before it is handed to a new room,
// and only an ID no other instance holds is handed out. The claims are made
// ahead, a batch at a time on a thread that may block, so that creating a
// room never waits for Redis; when the pool has run dry (a burst of
// creations, Redis away) the registry draws on its own, as one instance
// alone does.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace quorlane::handler {

class RoomIdPool {
 public:
  // Claims the keys for these IDs (its argument: the IDs) and says which
  // are now this instance's; blocking.
  using Claim = std::function<util::Result<std::vector<bool>>(const std::vector<std::string>& ids)>;
  // Draws a candidate ID.
  using Draw = std::function<std::string()>;

  RoomIdPool(Claim claim, Draw draw, std::size_t target = 128);

  // Never blocks: an ID held for this instance, or none.
  std::optional<std::string> take();
  // Whether the pool is below half its target (a refill is due).
  bool low() const;
  // Blocking: claims candidates until the pool holds its target, or Redis
  // fails (the error) or refuses every candidate twice over.
  util::MaybeError refill();

 private:
  Claim claim_;
  Draw draw_;
  const std::size_t target_;
  mutable std::mutex mu_;
  std::deque<std::string> held_;  // guarded by mu_
};

}  // namespace quorlane::handler
