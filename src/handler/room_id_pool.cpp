#include "handler/room_id_pool.hpp"

#include <utility>

namespace quorlane::handler {

RoomIdPool::RoomIdPool(Claim claim, Draw draw, std::size_t target)
    : claim_(std::move(claim)), draw_(std::move(draw)), target_(target) {}

std::optional<std::string> RoomIdPool::take() {
  std::lock_guard lock(mu_);
  if (held_.empty()) return std::nullopt;
  std::string id = std::move(held_.front());
  held_.pop_front();
  return id;
}

bool RoomIdPool::low() const {
  std::lock_guard lock(mu_);
  return held_.size() * 2 < target_;
}

util::MaybeError RoomIdPool::refill() {
  std::size_t missing = 0;
  {
    std::lock_guard lock(mu_);
    missing = held_.size() < target_ ? target_ - held_.size() : 0;
  }
  // Taken candidates are rare (36^6 IDs); a round that gets none at all
  // means something else is wrong, and the next refill tries again.
  for (int round = 0; round < 2 && missing > 0; ++round) {
    std::vector<std::string> candidates;
    candidates.reserve(missing);
    for (std::size_t i = 0; i < missing; ++i) candidates.push_back(draw_());
    auto mine = claim_(candidates);
    if (!mine.ok()) return mine.error();
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < candidates.size() && i < mine->size(); ++i) {
      if (!(*mine)[i]) continue;
      held_.push_back(std::move(candidates[i]));
      --missing;
    }
  }
  return std::nullopt;
}

}  // namespace quorlane::handler
