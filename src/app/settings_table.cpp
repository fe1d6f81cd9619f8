#include "app/settings_table.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "admin/login_throttle.hpp"
#include "util/log.hpp"

namespace quorlane::app {

namespace {

// A whole-number setting from the environment. Unset or empty gives the
// default; a value that is not a whole number is reported and ignored, so a
// typo never silently turns a limit off.
std::int64_t envNumber(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v, &end, 10);
  if (errno != 0 || end == v || *end != '\0') {
    spdlog::info("Setting {} ignored: not a whole number", name);
    return fallback;
  }
  return n;
}

// A size setting: as envNumber, and a negative value is reported and
// ignored as well.
std::size_t envSize(const char* name, std::size_t fallback) {
  std::int64_t n = envNumber(name, static_cast<std::int64_t>(fallback));
  if (n < 0) {
    spdlog::info("Setting {} ignored: negative", name);
    return fallback;
  }
  return static_cast<std::size_t>(n);
}

// The unit a number setting is written in, which may differ from the
// field's: the shutdown grace is written in seconds and kept in
// milliseconds.
enum class Unit { Count, Milliseconds, Seconds };

struct Reading {
  Unit unit = Unit::Count;
  // Most settings are sizes, whose negative values are refused; the login
  // backoffs take any whole number.
  bool negativeTaken = false;
  // A value below it is reported and ignored rather than raised: for the
  // hash's cost, which a typo must not weaken.
  std::int64_t refuseBelow = std::numeric_limits<std::int64_t>::min();
  // Other values out of range are brought into it without a word.
  std::int64_t atLeast = std::numeric_limits<std::int64_t>::min();
  std::int64_t atMost = std::numeric_limits<std::int64_t>::max();
};

template <class T>
constexpr bool kIsDuration = false;
template <class Rep, class Period>
constexpr bool kIsDuration<std::chrono::duration<Rep, Period>> = true;

template <class T>
std::int64_t inUnit(const T& value, Unit unit) {
  if constexpr (kIsDuration<T>) {
    if (unit == Unit::Seconds) return std::chrono::duration_cast<std::chrono::seconds>(value).count();
    return std::chrono::duration_cast<std::chrono::milliseconds>(value).count();
  } else {
    return static_cast<std::int64_t>(value);
  }
}

template <class T>
void storeInUnit(T& field, std::int64_t n, Unit unit) {
  if constexpr (kIsDuration<T>) {
    if (unit == Unit::Seconds) {
      field = std::chrono::seconds(n);
    } else {
      field = std::chrono::milliseconds(n);
    }
  } else {
    field = static_cast<T>(n);
  }
}

// `field` points at the member of an Options the setting sets; its value in a
// default Options is the default shown.
template <class Field>
Setting number(const char* name, std::string_view meaning, Field field, Reading r = {}) {
  Options defaults;
  return Setting{
      name, std::to_string(inUnit(*field(defaults), r.unit)), meaning, [name, field, r](Options& o) {
        auto& value = *field(o);
        const std::int64_t fallback = inUnit(value, r.unit);
        std::int64_t n = r.negativeTaken
                             ? envNumber(name, fallback)
                             : static_cast<std::int64_t>(envSize(name, static_cast<std::size_t>(fallback)));
        if (n < r.refuseBelow) {
          spdlog::info("Setting {} ignored: below the minimum of {}", name, r.refuseBelow);
          n = fallback;
        }
        storeInUnit(value, std::clamp(n, r.atLeast, r.atMost), r.unit);
      }};
}

// A text setting: unset or empty leaves the default. `shown` is the default
// --help shows when the default value itself is empty.
template <class Field>
Setting text(const char* name, std::string shown, std::string_view meaning, Field field) {
  Options defaults;
  if (shown.empty()) shown = *field(defaults);
  return Setting{name, std::move(shown), meaning, [name, field](Options& o) {
                   const char* v = std::getenv(name);
                   if (v != nullptr && *v != '\0') *field(o) = v;
                 }};
}

// QUORLANE_ADMIN_TRUSTED_ADDRESSES: addresses separated by commas or
// spaces, each counted as the throttle counts (an IPv6 address by its /64).
std::vector<std::string> trustedAddresses(const char* list) {
  std::vector<std::string> keys;
  const std::string all(list);
  std::size_t at = 0;
  while (at < all.size()) {
    auto end = all.find_first_of(", ", at);
    if (end == std::string::npos) end = all.size();
    if (end > at) {
      // The key function expects the server's "address:port".
      keys.push_back(admin::loginThrottleKey(all.substr(at, end - at) + ":0"));
    }
    at = end + 1;
  }
  return keys;
}

std::vector<Setting> makeTable() {
  // Below a second the renewals (every third of it) would crowd Redis; an
  // away limit of none would reset every player seated elsewhere at each
  // blip; more loops than 256 would only be a typo costing a thread each.
  const Reading atLeastOne{.atLeast = 1};
  const Reading millis{.unit = Unit::Milliseconds};
  const Reading signedMillis{.unit = Unit::Milliseconds, .negativeTaken = true};
  return {
      text("QUORLANE_LISTEN", "", "address to serve on, host:port or :port (all interfaces)",
           [](Options& o) { return &o.listen; }),
      text("QUORLANE_DATA_DIR", "data beside the executable", "where game.db and updates/ live",
           [](Options& o) { return &o.dataDir; }),
      text("QUORLANE_DATABASE_URL", "none: accounts in game.db",
           "postgresql://user:password@host:port/database: accounts on that server",
           [](Options& o) { return &o.databaseUrl; }),
      text("QUORLANE_REDIS_URL", "none: this instance alone",
           "redis://[[user]:password@]host[:port][/db]: cluster mode with the instances on that Redis",
           [](Options& o) { return &o.redisUrl; }),
      // Its default is empty too: an empty value and none at all are the
      // same refusal in cluster mode.
      text("QUORLANE_CLUSTER_SECRET", "none: cluster mode refuses to start",
           "the secret every instance of the cluster shares (at least 16 bytes); never logged",
           [](Options& o) { return &o.clusterSecret; }),
      text("QUORLANE_REDIS_CA_FILE", "none: the system's authorities",
           "PEM file of the authorities a rediss:// server's certificate must chain to",
           [](Options& o) { return &o.redisCaFile; }),
      number("QUORLANE_CLUSTER_TTL", "seconds an instance's registration lives without renewal",
             [](Options& o) { return &o.clusterTtl; }, {.unit = Unit::Seconds, .atLeast = 1}),
      number(
          "QUORLANE_CLUSTER_AWAY_LIMIT",
          "messages to other instances kept while Redis is away; past it players seated across them leave",
          [](Options& o) { return &o.clusterAwayLimit; }, atLeastOne),
      {"QUORLANE_ADMIN_PASSWORD", "none: admin login disabled", "the admin page's password", {}},
      {"QUORLANE_LOG_LEVEL", "info", "debug, info, warn or error", {}},
      text("QUORLANE_METRICS_LISTEN", "none: /metrics on the main address",
           "host:port serving /metrics alone, e.g. 127.0.0.1:9100",
           [](Options& o) { return &o.metricsListen; }),
      number("QUORLANE_IO_THREADS", "event loops; 0 = one per core the server may run on",
             [](Options& o) { return &o.ioThreads; }, {.atMost = 256}),
      number("QUORLANE_SHUTDOWN_SECONDS", "longest wait for clients to go after SIGTERM or SIGINT",
             [](Options& o) { return &o.shutdownGrace; }, {.unit = Unit::Seconds}),
      number(
          "QUORLANE_SHUTDOWN_DRAIN_MS",
          "after SIGTERM or SIGINT, time /readyz answers 503 while everything else is served, before the "
          "listener closes",
          [](Options& o) { return &o.shutdownDrain; }, millis),
      number(
          "QUORLANE_MATCH_SAVE_MS",
          "how often running matches that changed are written to the data directory; 0 = only at shutdown",
          [](Options& o) { return &o.matchSaveEvery; }, millis),
      number("QUORLANE_MIN_USERNAME_BYTES", "shortest username, in bytes",
             [](Options& o) { return &o.fieldLimits.usernameMinBytes; }),
      number("QUORLANE_MAX_USERNAME_BYTES", "longest username, in bytes",
             [](Options& o) { return &o.fieldLimits.usernameMaxBytes; }),
      number("QUORLANE_MIN_PASSWORD_BYTES", "shortest password, in bytes",
             [](Options& o) { return &o.fieldLimits.passwordMinBytes; }),
      number("QUORLANE_MAX_PASSWORD_BYTES", "longest password, in bytes",
             [](Options& o) { return &o.fieldLimits.passwordMaxBytes; }),
      number("QUORLANE_MAX_NICKNAME_CHARS", "longest nickname, in characters",
             [](Options& o) { return &o.fieldLimits.nicknameMaxChars; }),
      number("QUORLANE_MAX_BIO_CHARS", "longest profile bio, in characters",
             [](Options& o) { return &o.fieldLimits.bioMaxChars; }),
      number("QUORLANE_MAX_AVATAR_BYTES", "longest avatar identifier, in bytes",
             [](Options& o) { return &o.fieldLimits.avatarMaxBytes; }),
      number("QUORLANE_MAX_CHAT_CHARS", "longest chat message, in characters",
             [](Options& o) { return &o.fieldLimits.chatMaxChars; }),
      number("QUORLANE_MAX_ROOM_SEATS", "most seats of a player-made room (at least 3)",
             [](Options& o) { return &o.fieldLimits.roomSeatsMax; }),
      number("QUORLANE_SEND_BUDGET_BYTES", "outgoing text a connection may have unwritten",
             [](Options& o) { return &o.connectionLimits.sendBudgetBytes; }),
      number("QUORLANE_MAX_TEXT_MESSAGE_BYTES", "largest incoming text message",
             [](Options& o) { return &o.connectionLimits.maxTextMessageBytes; }),
      number("QUORLANE_MAX_VOICE_FRAME_BYTES", "largest incoming voice frame",
             [](Options& o) { return &o.connectionLimits.maxVoiceFrameBytes; }),
      number("QUORLANE_VOICE_QUEUE_BYTES",
             "outgoing audio a connection may have unwritten; the oldest is dropped",
             [](Options& o) { return &o.connectionLimits.voiceQueueBytes; }),
      number("QUORLANE_MESSAGE_RATE", "text messages per second per connection; 0 = no limit",
             [](Options& o) { return &o.connectionLimits.messageRate; }),
      number("QUORLANE_MESSAGE_BURST", "text messages a connection may send at once",
             [](Options& o) { return &o.connectionLimits.messageBurst; }),
      number("QUORLANE_VOICE_RATE", "voice frames per second per connection; 0 = no limit",
             [](Options& o) { return &o.connectionLimits.voiceRate; }),
      number("QUORLANE_VOICE_BURST", "voice frames a connection may send at once",
             [](Options& o) { return &o.connectionLimits.voiceBurst; }),
      number("QUORLANE_MESSAGE_OVERFLOW_LIMIT", "messages dropped over the rate before a disconnect",
             [](Options& o) { return &o.connectionLimits.overflowLimit; }),
      number(
          "QUORLANE_HTTP_HEADER_TIMEOUT_MS", "time for a request's head; 0 = none",
          [](Options& o) { return &o.httpLimits.headerTimeout; }, millis),
      number(
          "QUORLANE_HTTP_IDLE_TIMEOUT_MS", "wait for a kept-alive connection's next request; 0 = none",
          [](Options& o) { return &o.httpLimits.idleTimeout; }, millis),
      number(
          "QUORLANE_HTTP_TRANSFER_TIMEOUT_MS", "longest stall of a body or response; 0 = none",
          [](Options& o) { return &o.httpLimits.transferTimeout; }, millis),
      number("QUORLANE_MAX_CONNECTIONS_PER_ADDRESS", "open connections from one address; 0 = no limit",
             [](Options& o) { return &o.httpLimits.maxConnectionsPerAddress; }),
      number("QUORLANE_MAX_CONNECTIONS", "open connections in total; 0 = from the descriptor limit",
             [](Options& o) { return &o.httpLimits.maxConnections; }),
      number("QUORLANE_DESCRIPTOR_RESERVE", "descriptors kept back from connections",
             [](Options& o) { return &o.httpLimits.descriptorReserve; }),
      number("QUORLANE_HTTP_RESERVE", "connections WebSocket clients may not take",
             [](Options& o) { return &o.httpLimits.httpReserve; }),
      // A value below the hash's minimum cost is refused rather than taken: a
      // typo must not weaken every password stored from then on. Tests that
      // need fast hashes set the options directly.
      number("QUORLANE_ARGON2_MEMORY_KIB",
             "memory of one password hash (Argon2id), in KiB; no less than the default",
             [](Options& o) { return &o.accountPolicy.hashing.memoryKib; },
             {.refuseBelow = db::PasswordHashing::kMinimumMemoryKib}),
      number("QUORLANE_ARGON2_ITERATIONS", "passes of one password hash; no less than the default",
             [](Options& o) { return &o.accountPolicy.hashing.iterations; },
             {.refuseBelow = db::PasswordHashing::kMinimumIterations}),
      number("QUORLANE_MAX_SESSIONS_PER_ACCOUNT",
             "login sessions kept per account; a login beyond them ends the oldest",
             [](Options& o) { return &o.accountPolicy.sessions.maxPerAccount; }, {.refuseBelow = 1}),
      {"QUORLANE_SESSION_MAX_AGE_DAYS", "none: sessions last until logged out",
       "days after which a session no longer logs in",
       [](Options& o) {
         // A century at most: the cutoff is written as a four-digit year.
         constexpr std::size_t kMaxDays = 36500;
         if (std::size_t days = std::min(envSize("QUORLANE_SESSION_MAX_AGE_DAYS", 0), kMaxDays); days > 0) {
           o.accountPolicy.sessions.maxAge = std::chrono::hours(24) * days;
         }
       }},
      number(
          "QUORLANE_ADMISSION_PRESSURE_PERCENT",
          "share of QUORLANE_MAX_CONNECTIONS from which new connections make room by closing silent ones; 0 "
          "= "
          "never",
          [](Options& o) { return &o.httpLimits.admissionPressurePercent; }),
      number(
          "QUORLANE_ADMISSION_SILENT_WS_MS",
          "age after which a WebSocket connection that has sent no message may be closed to make room",
          [](Options& o) { return &o.httpLimits.silentWebSocketAge; }, millis),
      number("QUORLANE_ADMIN_LOGIN_FREE_FAILURES", "failed admin logins before a wait",
             [](Options& o) { return &o.adminLogin.freeFailures; }, {.negativeTaken = true}),
      number(
          "QUORLANE_ADMIN_LOGIN_FIRST_BACKOFF_MS", "first wait, doubled per failure; 0 = none",
          [](Options& o) { return &o.adminLogin.firstBackoff; }, signedMillis),
      number(
          "QUORLANE_ADMIN_LOGIN_MAX_BACKOFF_MS", "longest wait",
          [](Options& o) { return &o.adminLogin.maxBackoff; }, signedMillis),
      number("QUORLANE_ADMIN_LOGIN_TRACKED_ADDRESSES", "addresses remembered at once",
             [](Options& o) { return &o.adminLogin.trackedAddresses; },
             {.negativeTaken = true, .atLeast = 1}),
      number("QUORLANE_ADMIN_LOGIN_CHECKS_PER_SECOND",
             "admin passwords checked per second, all addresses together; 0 = no limit",
             [](Options& o) { return &o.adminLogin.checksPerSecond; }),
      number("QUORLANE_ADMIN_LOGIN_CHECK_BURST", "admin passwords checked at once",
             [](Options& o) { return &o.adminLogin.checkBurst; }),
      {"QUORLANE_ADMIN_TRUSTED_ADDRESSES", "none",
       "addresses (comma-separated) outside the all-addresses admin limit",
       [](Options& o) {
         const char* v = std::getenv("QUORLANE_ADMIN_TRUSTED_ADDRESSES");
         o.adminLogin.trustedAddresses = v == nullptr ? std::vector<std::string>{} : trustedAddresses(v);
       }},
      number("QUORLANE_LOGIN_FREE_FAILURES", "failed player logins of one account or address before a wait",
             [](Options& o) { return &o.accountLimits.login.freeFailures; }, {.negativeTaken = true}),
      number(
          "QUORLANE_LOGIN_FIRST_BACKOFF_MS", "first wait, doubled per failure; 0 = none",
          [](Options& o) { return &o.accountLimits.login.firstBackoff; }, signedMillis),
      number(
          "QUORLANE_LOGIN_MAX_BACKOFF_MS", "longest wait",
          [](Options& o) { return &o.accountLimits.login.maxBackoff; }, signedMillis),
      number(
          "QUORLANE_LOGIN_TRACKED_ENTRIES",
          "accounts or addresses each login and registration table remembers",
          [](Options& o) { return &o.accountLimits.login.tracked; }, atLeastOne),
      number("QUORLANE_REGISTRATIONS_PER_MINUTE_PER_ADDRESS",
             "registrations per minute from one address; 0 = no limit",
             [](Options& o) { return &o.accountLimits.registrationsPerMinutePerAddress; }),
      number("QUORLANE_REGISTRATIONS_PER_MINUTE", "registrations per minute in total; 0 = no limit",
             [](Options& o) { return &o.accountLimits.registrationsPerMinute; }),
  };
}

}  // namespace

const std::vector<Setting>& settingsTable() {
  static const std::vector<Setting> kTable = makeTable();
  return kTable;
}

}  // namespace quorlane::app
