#include "metrics/exposition.hpp"

#include "metrics/counters.hpp"
#include "metrics/message_types.hpp"
#include "metrics/process_stats.hpp"
#include "metrics/prometheus_text.hpp"

namespace quorlane::metrics {

namespace {

using Kind = TextWriter::Kind;

// For a family with a single sample and no labels; the name is passed to both calls so that the
// two cannot differ.
void one(TextWriter& w, std::string_view name, Kind kind, std::string_view help, std::uint64_t value) {
  w.family(name, kind, help).sample(name, {}, value);
}

// The index into `counts` is also the index given to messageTypeLabel(), so both must keep the
// same order of types. The last slot gathers the indexes that were too large when counted.
void messagesByType(TextWriter& w, std::string_view name, std::string_view help,
                    const std::array<std::uint64_t, kTypeSlots>& counts) {
  w.family(name, Kind::Counter, help);
  for (std::size_t i = 0; i < kTypeSlots; ++i) w.sample(name, {{"type", messageTypeLabel(i)}}, counts[i]);
}

void connections(TextWriter& w, const LiveFigures& live, const Totals& t) {
  one(w, "quorlane_ws_connections", Kind::Gauge, "WebSocket connections open now.",
      live.webSocketConnections);
  one(w, "quorlane_ws_connections_opened_total", Kind::Counter,
      "WebSocket connections that completed the handshake.", t[Event::ConnectionOpened]);
  one(w, "quorlane_ws_connections_closed_total", Kind::Counter, "WebSocket connections that ended.",
      t[Event::ConnectionClosed]);
  one(w, "quorlane_http_connections", Kind::Gauge, "HTTP connections open now, WebSocket ones included.",
      live.httpConnections);
  one(w, "quorlane_players_online", Kind::Gauge, "Clients in the table of connected players.",
      live.playersOnline);
  constexpr std::string_view kEvicted = "quorlane_connections_evicted_total";
  w.family(kEvicted, Kind::Counter,
           "Connections closed to make room for new ones in a nearly full connection table, by what they "
           "were still waiting for.")
      .sample(kEvicted, {{"waiting", "request_head"}}, t[Event::EvictedAwaitingHead])
      .sample(kEvicted, {{"waiting", "first_message"}}, t[Event::EvictedSilentWebSocket]);
  one(w, "quorlane_ws_connections_moved_total", Kind::Counter,
      "WebSocket connections moved to the event loop of the room they sat down in.",
      t[Event::ConnectionMoved]);
  one(w, "quorlane_ws_cross_loop_wakes_total", Kind::Counter,
      "Writers woken from a thread other than their connection's event loop.", t[Event::CrossLoopWake]);
}

void messages(TextWriter& w, const Totals& t) {
  messagesByType(w, "quorlane_ws_messages_received_total", "Text messages received, by type.", t.received);
  messagesByType(w, "quorlane_ws_messages_sent_total", "Text messages written to the socket, by type.",
                 t.sent);
  one(w, "quorlane_ws_voice_frames_received_total", Kind::Counter, "Voice frames received.",
      t[Event::VoiceFrameReceived]);
  one(w, "quorlane_ws_voice_frames_sent_total", Kind::Counter, "Voice frames written to the socket.",
      t[Event::VoiceFrameSent]);
  one(w, "quorlane_ws_received_bytes_total", Kind::Counter, "Bytes read from WebSocket connections.",
      t[Event::BytesReceived]);
  one(w, "quorlane_ws_sent_bytes_total", Kind::Counter, "Bytes written to WebSocket connections.",
      t[Event::BytesSent]);
  w.family("quorlane_ws_messages_dropped_total", Kind::Counter, "Outgoing messages a full queue refused.")
      .sample("quorlane_ws_messages_dropped_total", {{"kind", "text"}}, t[Event::TextDropped])
      .sample("quorlane_ws_messages_dropped_total", {{"kind", "audio"}}, t[Event::AudioDropped]);
  constexpr std::string_view kLimited = "quorlane_ws_messages_rate_limited_total";
  w.family(kLimited, Kind::Counter, "Incoming messages dropped unhandled by the per-connection rate limit.")
      .sample(kLimited, {{"kind", "text"}}, t[Event::TextRateLimited])
      .sample(kLimited, {{"kind", "voice"}}, t[Event::VoiceRateLimited]);
}

void game(TextWriter& w, const LiveFigures& live, const Totals& t) {
  constexpr std::string_view kRooms = "quorlane_rooms";
  // Each pair of state and test has its own sample, zero or not, so permanent test rooms can be
  // filtered out without losing the state.
  w.family(kRooms, Kind::Gauge, "Rooms by state; test marks the permanent test rooms.")
      .sample(kRooms, {{"state", "waiting"}, {"test", "false"}}, live.roomsWaiting)
      .sample(kRooms, {{"state", "playing"}, {"test", "false"}}, live.roomsPlaying)
      .sample(kRooms, {{"state", "waiting"}, {"test", "true"}}, live.testRoomsWaiting)
      .sample(kRooms, {{"state", "playing"}, {"test", "true"}}, live.testRoomsPlaying);
  one(w, "quorlane_matches_running", Kind::Gauge, "Matches being played now.", live.matchesRunning);
  one(w, "quorlane_matches_started_total", Kind::Counter, "Matches dealt.", t[Event::MatchStarted]);
  constexpr std::string_view kEnded = "quorlane_matches_ended_total";
  w.family(kEnded, Kind::Counter,
           "Matches ended: by the deciding victory tier, with nobody winning, or abandoned before the "
           "settlement.");
  // Outcomes that never happened are written as 0, so every series exists from the first scrape
  // and a first match shows as a rise from 0 to 1.
  for (std::size_t i = 0; i < MatchOutcome::kCount; ++i) {
    const std::string label = MatchOutcome::label(i);
    w.sample(kEnded, {{"outcome", label}}, t.matchesEnded[i]);
  }
  one(w, "quorlane_bot_takeovers_total", Kind::Counter,
      "Seats the bot logic took over from a disconnected player.", t[Event::BotTakeover]);
  one(w, "quorlane_rejoins_total", Kind::Counter, "Players back in their seat after a disconnection.",
      t[Event::Rejoin]);
  one(w, "quorlane_turn_timeouts_total", Kind::Counter,
      "Turns whose time ran out and were played for the player.", t[Event::TurnTimeout]);
  one(w, "quorlane_prompt_timeouts_total", Kind::Counter,
      "Prompts whose time ran out and were answered for the players still awaited.", t[Event::PromptTimeout]);
}

void store(TextWriter& w, const Totals& t) {
  constexpr std::string_view kName = "quorlane_store_call_duration_seconds";
  w.family(kName, Kind::Histogram, "Time an account-store call took on its worker, by operation.");
  // The array has one entry per operation before Count, so the cast yields a real operation each
  // time.
  for (std::size_t op = 0; op < t.store.size(); ++op) {
    const Histogram& h = t.store[op];
    // The buckets are handed over as counted, each call in one bucket at most. `h.count` has to go
    // along because calls above the largest bound are in no bucket. The sum turns from nanoseconds
    // into the seconds the name promises: 1,500,000,000 becomes 1.5.
    w.histogram(kName, {{"operation", storeOperationLabel(static_cast<StoreOperation>(op))}}, kStoreBuckets,
                h.buckets, h.count, static_cast<double>(h.sumNanos) / 1e9);
  }
}

void http(TextWriter& w, const Totals& t) {
  constexpr std::string_view kName = "quorlane_http_requests_total";
  constexpr std::array<std::string_view, kStatusClasses> kClasses = {"1xx", "2xx", "3xx", "4xx", "5xx"};
  w.family(kName, Kind::Counter, "HTTP requests answered, by route pattern and status class.");
  // A copy, so the table's lock is not held while writing. It never has more than kMaxRoutes
  // labels, which keeps `r` inside httpRequests. Being read after the totals, it has a label for
  // every slot they could have counted; a route added in between has only zeros.
  const auto routes = routeLabels();
  for (std::size_t r = 0; r < routes.size(); ++r) {
    for (std::size_t c = 0; c < kStatusClasses; ++c) {
      // Zero pairs are left out, unlike the match outcomes: 48 routes by 5 classes could make 240
      // series, many of them for statuses a route never answers.
      if (t.httpRequests[r][c] != 0)
        w.sample(kName, {{"route", routes[r]}, {"code", kClasses[c]}}, t.httpRequests[r][c]);
    }
  }
}

void process(TextWriter& w) {
  const ProcessStats p = readProcessStats();
  // A figure without a value is left off the page, since a 0 would read as a real measurement. CPU
  // time and start time are written unconditionally.
  if (p.residentBytes)
    one(w, "process_resident_memory_bytes", Kind::Gauge, "Resident memory size in bytes.", *p.residentBytes);
  if (p.openDescriptors)
    one(w, "process_open_fds", Kind::Gauge, "Open file descriptors.", *p.openDescriptors);
  if (p.maxDescriptors)
    one(w, "process_max_fds", Kind::Gauge, "The limit on open file descriptors.", *p.maxDescriptors);
  w.family("process_cpu_seconds_total", Kind::Counter, "User and system CPU time spent, in seconds.")
      .sample("process_cpu_seconds_total", {}, p.cpuSeconds);
  w.family("process_start_time_seconds", Kind::Gauge,
           "Start time of the process since the Unix epoch, in seconds.")
      .sample("process_start_time_seconds", {}, p.startTime);
}

void cluster(TextWriter& w, const LiveFigures::Cluster& c) {
  constexpr std::string_view kRefused = "quorlane_cluster_messages_refused_total";
  w.family(kRefused, Kind::Counter,
           "Messages from other instances refused: failed authentication, from a dead epoch of their "
           "sender, or received before.")
      .sample(kRefused, {{"reason", "forged"}}, c.forged)
      .sample(kRefused, {{"reason", "stale"}}, c.stale)
      .sample(kRefused, {{"reason", "duplicate"}}, c.duplicate);
  one(w, "quorlane_cluster_gaps_total", Kind::Counter,
      "Gaps found in what other instances sent; each resets the seats shared with that instance.", c.gaps);
}

}  // namespace

std::string renderMetrics(const LiveFigures& live, std::string_view version) {
  const Totals t = totals();
  TextWriter w;
  w.family("quorlane_build_info", Kind::Gauge, "Always 1; the version is a label.")
      .sample("quorlane_build_info", {{"version", version}}, std::uint64_t{1});
  connections(w, live, t);
  messages(w, t);
  game(w, live, t);
  if (live.cluster) cluster(w, *live.cluster);
  store(w, t);
  http(w, t);
  process(w);
  return w.take();
}

}  // namespace quorlane::metrics
