// The settings table against what the server reads and what the README
// promises: each kind of reading with its refusals and bounds, and the
// README's settings tables naming exactly the table's settings with the
// same defaults.

#include "app/settings_table.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin/login_throttle.hpp"

namespace quorlane::app {
namespace {

std::int64_t ms(std::chrono::milliseconds d) { return d.count(); }

// Reads the options with one variable set (nullptr: unset).
Options readWith(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
  Options o = optionsFromEnvironment();
  ::unsetenv(name);
  return o;
}

TEST(SettingsTable, EachKindOfSettingReadsWithItsRefusalsAndBounds) {
  struct Case {
    const char* name;
    const char* value;
    std::int64_t expected;
    std::function<std::int64_t(const Options&)> field;
  };
  const auto roomSeats = [](const Options& o) {
    return static_cast<std::int64_t>(o.fieldLimits.roomSeatsMax);
  };
  const auto clusterTtl = [](const Options& o) { return ms(o.clusterTtl); };
  const auto firstBackoff = [](const Options& o) { return ms(o.accountLimits.login.firstBackoff); };
  const auto adminTracked = [](const Options& o) {
    return static_cast<std::int64_t>(o.adminLogin.trackedAddresses);
  };
  const auto messageRate = [](const Options& o) {
    return static_cast<std::int64_t>(o.connectionLimits.messageRate);
  };
  const auto memoryKib = [](const Options& o) {
    return static_cast<std::int64_t>(o.accountPolicy.hashing.memoryKib);
  };
  const Case cases[] = {
      // A size: unset, empty, not a number and negative keep the default.
      {"QUORLANE_MAX_ROOM_SEATS", nullptr, 10, roomSeats},
      {"QUORLANE_MAX_ROOM_SEATS", "", 10, roomSeats},
      {"QUORLANE_MAX_ROOM_SEATS", "12", 12, roomSeats},
      {"QUORLANE_MAX_ROOM_SEATS", "0", 0, roomSeats},
      {"QUORLANE_MAX_ROOM_SEATS", "-4", 10, roomSeats},
      {"QUORLANE_MAX_ROOM_SEATS", "12 seats", 10, roomSeats},
      {"QUORLANE_MAX_ROOM_SEATS", "99999999999999999999", 10, roomSeats},
      // Rates are whole numbers too.
      {"QUORLANE_MESSAGE_RATE", "7", 7, messageRate},
      {"QUORLANE_MESSAGE_RATE", "2.5", 50, messageRate},
      // Seconds kept as milliseconds, never under one second.
      {"QUORLANE_CLUSTER_TTL", "3", 3000, clusterTtl},
      {"QUORLANE_CLUSTER_TTL", "0", 1000, clusterTtl},
      {"QUORLANE_SHUTDOWN_SECONDS", "4", 4000, [](const Options& o) { return ms(o.shutdownGrace); }},
      {"QUORLANE_HTTP_IDLE_TIMEOUT_MS", "250", 250,
       [](const Options& o) { return ms(o.httpLimits.idleTimeout); }},
      {"QUORLANE_HTTP_IDLE_TIMEOUT_MS", "-250", 30000,
       [](const Options& o) { return ms(o.httpLimits.idleTimeout); }},
      // The backoffs take a negative value as it stands.
      {"QUORLANE_LOGIN_FIRST_BACKOFF_MS", "-5", -5, firstBackoff},
      {"QUORLANE_LOGIN_FIRST_BACKOFF_MS", "soon", 1000, firstBackoff},
      {"QUORLANE_ADMIN_LOGIN_FREE_FAILURES", "-2", -2,
       [](const Options& o) { return o.adminLogin.freeFailures; }},
      // Bounds: raised, lowered, or refused below a minimum.
      {"QUORLANE_ADMIN_LOGIN_TRACKED_ADDRESSES", "-3", 1, adminTracked},
      {"QUORLANE_ADMIN_LOGIN_TRACKED_ADDRESSES", "0", 1, adminTracked},
      {"QUORLANE_LOGIN_TRACKED_ENTRIES", "0", 1,
       [](const Options& o) { return static_cast<std::int64_t>(o.accountLimits.login.tracked); }},
      {"QUORLANE_CLUSTER_AWAY_LIMIT", "0", 1,
       [](const Options& o) { return static_cast<std::int64_t>(o.clusterAwayLimit); }},
      {"QUORLANE_IO_THREADS", "1000", 256,
       [](const Options& o) { return static_cast<std::int64_t>(o.ioThreads); }},
      {"QUORLANE_ARGON2_MEMORY_KIB", "8", 19456, memoryKib},
      {"QUORLANE_ARGON2_MEMORY_KIB", "20000", 20000, memoryKib},
      {"QUORLANE_SESSION_MAX_AGE_DAYS", "99999", 36500LL * 24 * 3600,
       [](const Options& o) {
         return o.accountPolicy.sessions.maxAge.value_or(std::chrono::seconds(-1)).count();
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.field(readWith(c.name, c.value)), c.expected)
        << c.name << "=" << (c.value == nullptr ? "(unset)" : c.value);
  }
}

TEST(SettingsTable, TextsKeepTheirDefaultWhenEmptyAndTrustedAddressesSplit) {
  EXPECT_EQ(readWith("QUORLANE_LISTEN", "").listen, ":8080");
  EXPECT_EQ(readWith("QUORLANE_LISTEN", "127.0.0.1:9000").listen, "127.0.0.1:9000");
  EXPECT_EQ(readWith("QUORLANE_REDIS_CA_FILE", "/etc/ca.pem").redisCaFile, "/etc/ca.pem");
  const std::vector<std::string> trusted =
      readWith("QUORLANE_ADMIN_TRUSTED_ADDRESSES", "10.0.0.1, 2001:db8::5,,").adminLogin.trustedAddresses;
  const std::vector<std::string> expected{admin::loginThrottleKey("10.0.0.1:0"),
                                          admin::loginThrottleKey("2001:db8::5:0")};
  EXPECT_EQ(trusted, expected);
}

// One row of a README table: "| `NAME` | second cell | ...".
struct ReadmeRow {
  std::string name;
  std::string second;
};

// The rows of every README table under `header`.
std::vector<ReadmeRow> readmeRows(const std::string& header) {
  std::ifstream in(std::string(QUORLANE_SOURCE_DIR) + "/README.md");
  std::vector<ReadmeRow> rows;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line == header) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| `", 0) != 0) {
      inTable = false;
      continue;
    }
    const auto nameEnd = line.find('`', 3);
    const auto cellStart = line.find('|', nameEnd) + 1;
    // A cell may hold an escaped bar ("\\|"), which does not end it.
    auto cellEnd = line.find('|', cellStart);
    while (cellEnd != std::string::npos && line[cellEnd - 1] == '\\') cellEnd = line.find('|', cellEnd + 1);
    rows.push_back({line.substr(3, nameEnd - 3), line.substr(cellStart, cellEnd - cellStart)});
  }
  return rows;
}

// What two ways of writing a default must share: the first word, without
// the README's backticks or a trailing colon ("`4194304` (4 MiB)" and
// "4194304", "none: accounts in `game.db`" and "none: accounts in game.db").
std::string leadingWord(std::string text) {
  std::erase(text, '`');
  const auto start = text.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  std::string word = text.substr(start, text.find(' ', start) - start);
  if (!word.empty() && word.back() == ':') word.pop_back();
  return word;
}

TEST(SettingsTable, TheReadmeListsExactlyTheTablesSettingsWithTheirDefaults) {
  std::map<std::string, std::string> readme;
  for (const auto& row : readmeRows("| variable | default | meaning |")) {
    EXPECT_TRUE(readme.emplace(row.name, row.second).second) << row.name << " is in the README twice";
  }
  ASSERT_GT(readme.size(), 20u) << "the README's settings tables were not found";
  std::set<std::string> listed;
  for (const auto& setting : settingsTable()) {
    EXPECT_TRUE(listed.insert(setting.name).second) << setting.name << " is in the table twice";
    const auto it = readme.find(setting.name);
    if (it == readme.end()) {
      ADD_FAILURE() << setting.name << " is not in the README's settings tables";
      continue;
    }
    EXPECT_EQ(leadingWord(it->second), leadingWord(setting.defaultText))
        << setting.name << ": the README says " << it->second << ", the server " << setting.defaultText;
  }
  for (const auto& [name, defaultText] : readme) {
    EXPECT_TRUE(listed.contains(name)) << name << " is in the README but the server does not read it";
  }
}

// The short table of what a cluster's instances share: each is a setting
// the server reads, and a default it names ("(default 10; ...") is the
// server's.
TEST(SettingsTable, TheReadmesClusterTableNamesSettingsWithTheirDefaults) {
  std::map<std::string, std::string> defaults;
  for (const auto& setting : settingsTable()) defaults.emplace(setting.name, setting.defaultText);
  const auto rows = readmeRows("| setting | what |");
  ASSERT_GE(rows.size(), 3u) << "the README's cluster table was not found";
  for (const auto& row : rows) {
    const auto it = defaults.find(row.name);
    if (it == defaults.end()) {
      ADD_FAILURE() << row.name << " is in the README's cluster table but the server does not read it";
      continue;
    }
    const std::string marker = "(default ";
    const auto at = row.second.find(marker);
    if (at == std::string::npos) continue;
    std::string named = row.second.substr(at + marker.size());
    named = named.substr(0, named.find_first_of(";) "));
    EXPECT_EQ(named, leadingWord(it->second)) << row.name << ": the cluster table says " << named;
  }
}

}  // namespace
}  // namespace quorlane::app
