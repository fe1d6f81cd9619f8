#include "metrics/counters.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace quorlane::metrics {

namespace {

// One thread's counters. Only its thread writes them, so an increment is a
// plain load and store; the atomics are there for the scraping thread.
struct Block {
  using Slot = std::atomic<std::uint64_t>;
  std::array<Slot, static_cast<std::size_t>(Event::Count)> events{};
  std::array<Slot, kTypeSlots> received{};
  std::array<Slot, kTypeSlots> sent{};
  std::array<Slot, MatchOutcome::kCount> matchesEnded{};
  std::array<std::array<Slot, kStatusClasses>, kMaxRoutes> httpRequests{};
  struct Timing {
    std::array<Slot, kStoreBuckets.size()> buckets{};
    Slot count{0};
    Slot sumNanos{0};
  };
  std::array<Timing, static_cast<std::size_t>(StoreOperation::Count)> store{};
};

// Two threads bumping one slot would lose counts, as the load and the store are separate steps;
// call this only on a slot of the block that mine() returns.
inline void bump(Block::Slot& slot, std::uint64_t n = 1) {
  slot.store(slot.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

struct Blocks {
  std::mutex mu;
  // Owns the blocks and never shrinks, so the plain pointers in `free` and in each ThreadBlock
  // stay valid.
  std::vector<std::unique_ptr<Block>> all;
  std::vector<Block*> free;
};

Blocks& blocks() {
  // Never destroyed: threads may count while the process exits.
  static auto* b = new Blocks;
  return *b;
}

// Takes a block when the thread first counts and hands it back when the
// thread ends.
struct ThreadBlock {
  Block* block;
  ThreadBlock() {
    Blocks& b = blocks();
    std::lock_guard lock(b.mu);
    // A reused block is not zeroed: its old counts still belong in the totals. Taking the same
    // mutex as the destructor that returned it lets the new thread see the last values written, so
    // its first bump adds to them.
    if (!b.free.empty()) {
      block = b.free.back();
      b.free.pop_back();
    } else {
      b.all.push_back(std::make_unique<Block>());
      block = b.all.back().get();
    }
  }
  ~ThreadBlock() {
    Blocks& b = blocks();
    std::lock_guard lock(b.mu);
    b.free.push_back(block);
  }
  ThreadBlock(const ThreadBlock&) = delete;
  ThreadBlock& operator=(const ThreadBlock&) = delete;
};

Block& mine() {
  thread_local ThreadBlock t;
  return *t.block;
}

struct RouteTable {
  std::mutex mu;
  // "none" fills slot 0 from the start, which keeps the labels in step with kNoRoute.
  std::vector<std::string> labels{"none"};
};

RouteTable& routeTable() {
  static auto* t = new RouteTable;
  return *t;
}

}  // namespace

// Tiers follow the two fixed outcomes: priority 1 gives slot 2 and 8 gives slot 9, while 0 or 9
// gives slot 10, the last.
std::size_t MatchOutcome::tier(std::int64_t priority) {
  if (priority < 1 || priority > static_cast<std::int64_t>(kMaxTier)) return kCount - 1;
  return 1 + static_cast<std::size_t>(priority);
}

std::string MatchOutcome::label(std::size_t index) {
  if (index == kAbandoned) return "abandoned";
  if (index == kAllDead) return "all_dead";
  if (index + 1 >= kCount) return "tier_other";
  return "tier_" + std::to_string(index - 1);
}

std::string_view storeOperationLabel(StoreOperation op) {
  switch (op) {
    case StoreOperation::Register:
      return "register";
    case StoreOperation::Login:
      return "login";
    case StoreOperation::ValidateToken:
      return "validate_token";
    case StoreOperation::UpdateProfile:
      return "update_profile";
    case StoreOperation::GetProfile:
      return "get_profile";
    case StoreOperation::CountUsers:
      return "count_users";
    case StoreOperation::ListUsers:
      return "list_users";
    case StoreOperation::DeleteUser:
      return "delete_user";
    case StoreOperation::HealthCheck:
      return "health_check";
    case StoreOperation::Logout:
      return "logout";
    case StoreOperation::ChangePassword:
      return "change_password";
    case StoreOperation::SetBanned:
      return "set_banned";
    case StoreOperation::RecordAudit:
      return "record_audit";
    case StoreOperation::ListAudit:
      return "list_audit";
    case StoreOperation::Count:
      break;
  }
  return "other";
}

std::size_t routeSlot(std::string_view pattern) {
  RouteTable& t = routeTable();
  std::lock_guard lock(t.mu);
  // Starts past "none", so no pattern is ever given slot 0. A pattern registered twice gets the
  // same slot back.
  for (std::size_t i = 1; i < t.labels.size(); ++i) {
    if (t.labels[i] == pattern) return i;
  }
  // Holds the last slot back for "other": with 48 slots, patterns fill 1 to 46, and the next new
  // one adds "other" at 47. Later ones find the table full and share 47 without growing it.
  if (t.labels.size() + 1 < kMaxRoutes) {
    t.labels.emplace_back(pattern);
    return t.labels.size() - 1;
  }
  if (t.labels.size() + 1 == kMaxRoutes) t.labels.emplace_back("other");
  return kMaxRoutes - 1;
}

std::vector<std::string> routeLabels() {
  RouteTable& t = routeTable();
  std::lock_guard lock(t.mu);
  return t.labels;
}

void add(Event event, std::uint64_t n) noexcept { bump(mine().events[static_cast<std::size_t>(event)], n); }

void countReceived(std::size_t typeIndex) noexcept {
  bump(mine().received[std::min(typeIndex, kTypeSlots - 1)]);
}

void countSent(std::size_t typeIndex) noexcept { bump(mine().sent[std::min(typeIndex, kTypeSlots - 1)]); }

void countMatchEnd(std::size_t outcome) noexcept {
  bump(mine().matchesEnded[std::min(outcome, MatchOutcome::kCount - 1)]);
}

void countHttpRequest(std::size_t routeSlot, int status) noexcept {
  // A status outside the five classes is dropped, not clamped, which also keeps the class index in
  // range: 404 gives 404 / 100 - 1 = 3, the 4xx column.
  if (status < 100 || status > 599) return;
  bump(mine().httpRequests[std::min(routeSlot, kMaxRoutes - 1)][static_cast<std::size_t>(status / 100 - 1)]);
}

// `op` must be a real operation, not Count, since it indexes the array unchecked. A call goes into
// the first bucket whose bound it does not exceed: 3 ms lands in index 3 (0.005). One longer than
// 2.5 s enters no bucket and shows only in the count and the sum.
void observeStoreCall(StoreOperation op, std::chrono::steady_clock::duration took) noexcept {
  auto& timing = mine().store[static_cast<std::size_t>(op)];
  const auto nanos = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
  const double seconds = static_cast<double>(nanos) / 1e9;
  for (std::size_t i = 0; i < kStoreBuckets.size(); ++i) {
    if (seconds <= kStoreBuckets[i]) {
      bump(timing.buckets[i]);
      break;
    }
  }
  bump(timing.count);
  bump(timing.sumNanos, nanos);
}

Totals totals() {
  Totals t;
  auto sum = [](std::uint64_t& into, const Block::Slot& slot) {
    into += slot.load(std::memory_order_relaxed);
  };
  Blocks& b = blocks();
  // Keeps the list from growing during the walk. Threads that already have a block go on counting
  // meanwhile, as bump() takes no lock.
  std::lock_guard lock(b.mu);
  for (const auto& block : b.all) {
    for (std::size_t i = 0; i < t.events.size(); ++i) sum(t.events[i], block->events[i]);
    for (std::size_t i = 0; i < kTypeSlots; ++i) {
      sum(t.received[i], block->received[i]);
      sum(t.sent[i], block->sent[i]);
    }
    for (std::size_t i = 0; i < t.matchesEnded.size(); ++i) sum(t.matchesEnded[i], block->matchesEnded[i]);
    for (std::size_t r = 0; r < kMaxRoutes; ++r) {
      for (std::size_t c = 0; c < kStatusClasses; ++c) sum(t.httpRequests[r][c], block->httpRequests[r][c]);
    }
    for (std::size_t op = 0; op < t.store.size(); ++op) {
      for (std::size_t i = 0; i < kStoreBuckets.size(); ++i)
        sum(t.store[op].buckets[i], block->store[op].buckets[i]);
      sum(t.store[op].count, block->store[op].count);
      sum(t.store[op].sumNanos, block->store[op].sumNanos);
    }
  }
  return t;
}

}  // namespace quorlane::metrics
