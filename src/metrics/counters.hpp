#pragma once
// The process's counters, for the metrics page. Counting must be cheap
// enough for every message on every connection: each thread adds into a
// block of its own (no lock, no cache line shared with another thread), and
// a scrape sums the blocks. A thread's block outlives the thread and goes to
// the next thread that starts counting, so no total ever goes down.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/message_types.hpp"

namespace quorlane::metrics {

// Things that happen, each counted on its own.
enum class Event : std::uint8_t {
  ConnectionOpened,
  ConnectionClosed,
  BytesReceived,
  BytesSent,
  VoiceFrameReceived,
  VoiceFrameSent,
  // Messages a full queue refused, text and audio apart.
  TextDropped,
  AudioDropped,
  MatchStarted,
  BotTakeover,
  Rejoin,
  TurnTimeout,
  // Prompts whose time ran out with humans still to answer.
  PromptTimeout,
  // Incoming messages the per-connection rate dropped unhandled.
  TextRateLimited,
  VoiceRateLimited,
  // Connections closed to make room for newcomers in a nearly full table:
  // still waiting for a request head, or WebSocket ones silent since their
  // handshake.
  EvictedAwaitingHead,
  EvictedSilentWebSocket,
  // Writers woken by a thread other than their connection's loop (a
  // broadcast from another loop), and connections moved to their room's loop.
  CrossLoopWake,
  ConnectionMoved,
  Count,
};

// How a match ended: before its settlement (everyone left, or the room
// went), with nobody winning, or won by the deciding victory tier.
inline constexpr std::size_t kMaxTier = 8;
struct MatchOutcome {
  static constexpr std::size_t kAbandoned = 0;
  static constexpr std::size_t kAllDead = 1;
  // A tier outside 1..kMaxTier counts as the last slot, "tier_other".
  static std::size_t tier(std::int64_t priority);
  static constexpr std::size_t kCount = 2 + kMaxTier + 1;
  static std::string label(std::size_t index);
};

enum class StoreOperation : std::uint8_t {
  Register,
  Login,
  ValidateToken,
  UpdateProfile,
  GetProfile,
  CountUsers,
  ListUsers,
  DeleteUser,
  HealthCheck,
  Logout,
  ChangePassword,
  SetBanned,
  RecordAudit,
  ListAudit,
  Count,
};
std::string_view storeOperationLabel(StoreOperation op);

// Upper bounds of the store latency histogram's buckets, in seconds.
inline constexpr std::array<double, 12> kStoreBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                         0.05,   0.1,   0.25,   0.5,   1.0,  2.5};

// Routes are labelled by the pattern they were registered under (never by
// the requested path, which the client chooses). Slot 0 is "none": no route
// matched, or the request was refused before routing.
inline constexpr std::size_t kMaxRoutes = 48;
inline constexpr std::size_t kNoRoute = 0;
// The slot of a route pattern, given at registration. Patterns beyond the
// table's room share the last slot, "other".
std::size_t routeSlot(std::string_view pattern);
// The label of every slot given out so far, by slot.
std::vector<std::string> routeLabels();

inline constexpr std::size_t kTypeSlots = kMessageTypeCount + 1;  // and "other"
inline constexpr std::size_t kStatusClasses = 5;                  // 1xx to 5xx

void add(Event event, std::uint64_t n = 1) noexcept;
void countReceived(std::size_t typeIndex) noexcept;
void countSent(std::size_t typeIndex) noexcept;
void countMatchEnd(std::size_t outcome) noexcept;
void countHttpRequest(std::size_t routeSlot, int status) noexcept;
void observeStoreCall(StoreOperation op, std::chrono::steady_clock::duration took) noexcept;

struct Histogram {
  std::array<std::uint64_t, kStoreBuckets.size()> buckets{};  // not cumulative
  std::uint64_t count = 0;
  std::uint64_t sumNanos = 0;
};

// The sum of every thread's block at one moment (each figure read on its
// own, so two figures may be a few events apart).
struct Totals {
  std::array<std::uint64_t, static_cast<std::size_t>(Event::Count)> events{};
  std::array<std::uint64_t, kTypeSlots> received{};
  std::array<std::uint64_t, kTypeSlots> sent{};
  std::array<std::uint64_t, MatchOutcome::kCount> matchesEnded{};
  std::array<std::array<std::uint64_t, kStatusClasses>, kMaxRoutes> httpRequests{};
  std::array<Histogram, static_cast<std::size_t>(StoreOperation::Count)> store{};

  std::uint64_t operator[](Event e) const { return events[static_cast<std::size_t>(e)]; }
};

Totals totals();

}  // namespace quorlane::metrics
