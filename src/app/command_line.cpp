#include "app/command_line.hpp"

#include <algorithm>
#include <string_view>

#include "app/app.hpp"
#include "app/version.hpp"

namespace quorlane::app {

namespace {

struct SettingHelp {
  std::string_view name;
  std::string defaultValue;
  std::string_view meaning;
};

std::string number(std::size_t n) { return std::to_string(n); }
std::string number(std::int64_t n) { return std::to_string(n); }
std::string number(double n) { return std::to_string(static_cast<std::int64_t>(n)); }
std::string millis(std::chrono::milliseconds d) { return std::to_string(d.count()); }

// Every setting the server reads, with the default it has when unset: taken
// from the same default values the server starts from.
std::vector<SettingHelp> settings() {
  const Options o;
  const auto& f = o.fieldLimits;
  const auto& c = o.connectionLimits;
  const auto& h = o.httpLimits;
  const auto& a = o.adminLogin;
  const auto& l = o.accountLimits;
  return {
      {"QUORLANE_LISTEN", o.listen, "address to serve on, host:port or :port (all interfaces)"},
      {"QUORLANE_DATA_DIR", "data beside the executable", "where game.db and updates/ live"},
      {"QUORLANE_DATABASE_URL", "none: accounts in game.db",
       "postgresql://user:password@host:port/database: accounts on that server"},
      {"QUORLANE_REDIS_URL", "none: this instance alone",
       "redis://[[user]:password@]host[:port][/db]: cluster mode with the instances on that Redis"},
      {"QUORLANE_CLUSTER_SECRET", "none: cluster mode refuses to start",
       "the secret every instance of the cluster shares (at least 16 bytes); never logged"},
      {"QUORLANE_REDIS_CA_FILE", "none: the system's authorities",
       "PEM file of the authorities a rediss:// server's certificate must chain to"},
      {"QUORLANE_CLUSTER_TTL",
       number(
           static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(o.clusterTtl).count())),
       "seconds an instance's registration lives without renewal"},
      {"QUORLANE_CLUSTER_AWAY_LIMIT", number(o.clusterAwayLimit),
       "messages to other instances kept while Redis is away; past it players seated across them leave"},
      {"QUORLANE_ADMIN_PASSWORD", "none: admin login disabled", "the admin page's password"},
      {"QUORLANE_LOG_LEVEL", "info", "debug, info, warn or error"},
      {"QUORLANE_METRICS_LISTEN", "none: /metrics on the main address",
       "host:port serving /metrics alone, e.g. 127.0.0.1:9100"},
      {"QUORLANE_IO_THREADS", number(std::size_t{o.ioThreads}), "event loops; 0 = one per core"},
      {"QUORLANE_SHUTDOWN_SECONDS",
       number(static_cast<std::size_t>(
           std::chrono::duration_cast<std::chrono::seconds>(o.shutdownGrace).count())),
       "longest wait for clients to go after SIGTERM or SIGINT"},
      {"QUORLANE_SHUTDOWN_DRAIN_MS", millis(o.shutdownDrain),
       "after SIGTERM or SIGINT, time /readyz answers 503 while everything else is served, before the "
       "listener closes"},
      {"QUORLANE_MIN_USERNAME_BYTES", number(f.usernameMinBytes), "shortest username, in bytes"},
      {"QUORLANE_MAX_USERNAME_BYTES", number(f.usernameMaxBytes), "longest username, in bytes"},
      {"QUORLANE_MIN_PASSWORD_BYTES", number(f.passwordMinBytes), "shortest password, in bytes"},
      {"QUORLANE_MAX_PASSWORD_BYTES", number(f.passwordMaxBytes), "longest password, in bytes"},
      {"QUORLANE_MAX_NICKNAME_CHARS", number(f.nicknameMaxChars), "longest nickname, in characters"},
      {"QUORLANE_MAX_BIO_CHARS", number(f.bioMaxChars), "longest profile bio, in characters"},
      {"QUORLANE_MAX_AVATAR_BYTES", number(f.avatarMaxBytes), "longest avatar identifier, in bytes"},
      {"QUORLANE_MAX_CHAT_CHARS", number(f.chatMaxChars), "longest chat message, in characters"},
      {"QUORLANE_MAX_ROOM_SEATS", number(f.roomSeatsMax), "most seats of a player-made room (at least 3)"},
      {"QUORLANE_SEND_BUDGET_BYTES", number(c.sendBudgetBytes),
       "outgoing text a connection may have unwritten"},
      {"QUORLANE_MAX_TEXT_MESSAGE_BYTES", number(c.maxTextMessageBytes), "largest incoming text message"},
      {"QUORLANE_MAX_VOICE_FRAME_BYTES", number(c.maxVoiceFrameBytes), "largest incoming voice frame"},
      {"QUORLANE_VOICE_QUEUE_BYTES", number(c.voiceQueueBytes),
       "outgoing audio a connection may have unwritten; the oldest is dropped"},
      {"QUORLANE_MESSAGE_RATE", number(c.messageRate),
       "text messages per second per connection; 0 = no limit"},
      {"QUORLANE_MESSAGE_BURST", number(c.messageBurst), "text messages a connection may send at once"},
      {"QUORLANE_VOICE_RATE", number(c.voiceRate), "voice frames per second per connection; 0 = no limit"},
      {"QUORLANE_VOICE_BURST", number(c.voiceBurst), "voice frames a connection may send at once"},
      {"QUORLANE_MESSAGE_OVERFLOW_LIMIT", number(c.overflowLimit),
       "messages dropped over the rate before a disconnect"},
      {"QUORLANE_HTTP_HEADER_TIMEOUT_MS", millis(h.headerTimeout), "time for a request's head; 0 = none"},
      {"QUORLANE_HTTP_IDLE_TIMEOUT_MS", millis(h.idleTimeout),
       "wait for a kept-alive connection's next request; 0 = none"},
      {"QUORLANE_HTTP_TRANSFER_TIMEOUT_MS", millis(h.transferTimeout),
       "longest stall of a body or response; 0 = none"},
      {"QUORLANE_MAX_CONNECTIONS_PER_ADDRESS", number(h.maxConnectionsPerAddress),
       "open connections from one address; 0 = no limit"},
      {"QUORLANE_MAX_CONNECTIONS", number(h.maxConnections),
       "open connections in total; 0 = from the descriptor limit"},
      {"QUORLANE_DESCRIPTOR_RESERVE", number(h.descriptorReserve), "descriptors kept back from connections"},
      {"QUORLANE_HTTP_RESERVE", number(h.httpReserve), "connections WebSocket clients may not take"},
      {"QUORLANE_ARGON2_MEMORY_KIB", number(o.accountPolicy.hashing.memoryKib),
       "memory of one password hash (Argon2id), in KiB; no less than the default"},
      {"QUORLANE_ARGON2_ITERATIONS", number(static_cast<std::size_t>(o.accountPolicy.hashing.iterations)),
       "passes of one password hash; no less than the default"},
      {"QUORLANE_MAX_SESSIONS_PER_ACCOUNT", number(o.accountPolicy.sessions.maxPerAccount),
       "login sessions kept per account; a login beyond them ends the oldest"},
      {"QUORLANE_SESSION_MAX_AGE_DAYS", "none: sessions last until logged out",
       "days after which a session no longer logs in"},
      {"QUORLANE_ADMISSION_PRESSURE_PERCENT", number(h.admissionPressurePercent),
       "share of QUORLANE_MAX_CONNECTIONS from which new connections make room by closing silent ones; 0 = "
       "never"},
      {"QUORLANE_ADMISSION_SILENT_WS_MS", millis(h.silentWebSocketAge),
       "age after which a WebSocket connection that has sent no message may be closed to make room"},
      {"QUORLANE_ADMIN_LOGIN_FREE_FAILURES", number(std::int64_t{a.freeFailures}),
       "failed admin logins before a wait"},
      {"QUORLANE_ADMIN_LOGIN_FIRST_BACKOFF_MS", millis(a.firstBackoff),
       "first wait, doubled per failure; 0 = none"},
      {"QUORLANE_ADMIN_LOGIN_MAX_BACKOFF_MS", millis(a.maxBackoff), "longest wait"},
      {"QUORLANE_ADMIN_LOGIN_TRACKED_ADDRESSES", number(a.trackedAddresses), "addresses remembered at once"},
      {"QUORLANE_ADMIN_LOGIN_CHECKS_PER_SECOND", number(a.checksPerSecond),
       "admin passwords checked per second, all addresses together; 0 = no limit"},
      {"QUORLANE_ADMIN_LOGIN_CHECK_BURST", number(a.checkBurst), "admin passwords checked at once"},
      {"QUORLANE_ADMIN_TRUSTED_ADDRESSES", "none",
       "addresses (comma-separated) outside the all-addresses admin limit"},
      {"QUORLANE_LOGIN_FREE_FAILURES", number(std::int64_t{l.login.freeFailures}),
       "failed player logins of one account or address before a wait"},
      {"QUORLANE_LOGIN_FIRST_BACKOFF_MS", millis(l.login.firstBackoff),
       "first wait, doubled per failure; 0 = none"},
      {"QUORLANE_LOGIN_MAX_BACKOFF_MS", millis(l.login.maxBackoff), "longest wait"},
      {"QUORLANE_LOGIN_TRACKED_ENTRIES", number(l.login.tracked),
       "accounts or addresses each login and registration table remembers"},
      {"QUORLANE_REGISTRATIONS_PER_MINUTE_PER_ADDRESS", number(l.registrationsPerMinutePerAddress),
       "registrations per minute from one address; 0 = no limit"},
      {"QUORLANE_REGISTRATIONS_PER_MINUTE", number(l.registrationsPerMinute),
       "registrations per minute in total; 0 = no limit"},
  };
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      cl.action = CommandLine::Action::Help;
    } else if (arg == "--version") {
      cl.action = CommandLine::Action::Version;
    } else {
      return CommandLine{CommandLine::Action::Refuse, arg};
    }
  }
  return cl;
}

std::string helpText() {
  std::string out =
      "Usage: quorlane-server [--help | --version]\n"
      "\n"
      "The game server: WebSocket clients on /ws, the admin page on /admin, the\n"
      "browser client on /play. Every setting comes from the environment:\n"
      "\n";
  const auto all = settings();
  std::size_t width = 0;
  for (const auto& s : all) width = std::max(width, s.name.size());
  for (const auto& s : all) {
    out += "  ";
    out += s.name;
    out.append(width - s.name.size() + 2, ' ');
    out += s.meaning;
    out += " (default: ";
    out += s.defaultValue;
    out += ")\n";
  }
  return out;
}

std::string versionText() { return "quorlane-server " + std::string(kVersion) + "\n"; }

}  // namespace quorlane::app
