// Reading redis:// and rediss:// URLs, and the form of them that may be logged.

#include <gtest/gtest.h>

#include "cluster/link.hpp"
#include "cluster/redis_url.hpp"

namespace quorlane::cluster {
namespace {

TEST(RedisUrlTest, ReadsEveryPart) {
  struct Case {
    std::string url, host;
    int port, database;
    std::string user, password;
    bool tls;
  };
  const Case cases[] = {
      {"redis://localhost", "localhost", 6379, 0, "", "", false},
      {"redis://10.0.0.5:7000/3", "10.0.0.5", 7000, 3, "", "", false},
      {"redis://cache.example:6380/", "cache.example", 6380, 0, "", "", false},
      {"redis://:s3cret@h", "h", 6379, 0, "", "s3cret", false},
      {"redis://alice:s3cret@h:1/15", "h", 1, 15, "alice", "s3cret", false},
      {"redis://[::1]:6390/2", "::1", 6390, 2, "", "", false},
      {"redis://[fe80::1]", "fe80::1", 6379, 0, "", "", false},
      // An escaped ':' '@' '/' in the password; a raw '@' is read too (the
      // last '@' ends the user part).
      {"redis://bob:p%40ss%3Aw%2Frd@h", "h", 6379, 0, "bob", "p@ss:w/rd", false},
      {"redis://bob:p@ss@h:9", "h", 9, 0, "bob", "p@ss", false},
      // The same forms over TLS.
      {"rediss://cache.example", "cache.example", 6379, 0, "", "", true},
      {"rediss://alice:s3cret@cache.example:6380/4", "cache.example", 6380, 4, "alice", "s3cret", true},
      {"rediss://:s3cret@[::1]:7000", "::1", 7000, 0, "", "s3cret", true},
      {"rediss://bob:p%40ss@10.0.0.5/", "10.0.0.5", 6379, 0, "bob", "p@ss", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parseRedisUrl(c.url);
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->database, c.database);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->tls, c.tls);
    // The CA file is a setting of its own, never read from the URL.
    EXPECT_TRUE(url->caFile.empty());
  }
}

TEST(RedisUrlTest, RefusesOtherSchemesAndJunkWithoutQuotingThePassword) {
  struct Case {
    std::string url, errorPart;
  };
  const Case cases[] = {
      {"", "must begin with redis://"},
      {"http://h", "must begin with redis://"},
      {"redisss://h", "must begin with redis://"},
      {"redis:/h", "must begin with redis://"},
      {"rediss:h", "must begin with redis://"},
      {"rediss://", "no host"},
      {"rediss://u:topsecret@:6379", "no host"},
      {"rediss://h:0", "port"},
      {"rediss://u:topsecret@h:99999/1", "port"},
      {"rediss://h/x", "database"},
      {"rediss://topsecret@h", "user part"},
      {"localhost:6379", "must begin with redis://"},
      {"redis://", "no host"},
      {"redis://:6379", "no host"},
      {"redis://h:0", "port"},
      {"redis://h:65536", "port"},
      {"redis://h:63x9", "port"},
      {"redis://h:", "port"},
      {"redis://h/-1", "database"},
      {"redis://h/db", "database"},
      {"redis://h/1/2", "database"},
      {"redis://h/1?x=y", "database"},
      {"redis://ho st", "host"},
      {"redis://[::1", "']'"},
      {"redis://[::1]x", "junk"},
      {"redis://[zz]", "IPv6"},
      {"redis://topsecret@h", "user part"},
      {"redis://u:@h", "no password"},
      {"redis://u:top%2secret@h", "%-escape"},
      {"redis://u:topsecret%4@h", "%-escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parseRedisUrl(c.url);
    ASSERT_FALSE(url.ok());
    EXPECT_NE(url.error().message.find(c.errorPart), std::string::npos) << url.error().message;
    EXPECT_EQ(url.error().message.find("secret"), std::string::npos) << url.error().message;
  }
}

TEST(RedisUrlTest, MaskingHidesOnlyThePassword) {
  struct Case {
    std::string url, masked;
  };
  const Case cases[] = {
      {"redis://localhost:6379/1", "redis://localhost:6379/1"},
      {"redis://alice:s3cret@h:1/2", "redis://alice:***@h:1/2"},
      {"redis://:s3cret@h", "redis://:***@h"},
      {"rediss://alice:s3cret@h:6380", "rediss://alice:***@h:6380"},
      {"redis://bob:p@ss@h", "redis://bob:***@h"},
      // Whatever the password holds.
      {"redis://bob:pa/ss@h:1/2", "redis://bob:***@h:1/2"},
      {"redis://bob:pa?ss#x@h", "redis://bob:***@h"},
      {"redis://:a:b/c?d#e@f@h/3", "redis://:***@h/3"},
      // Not a valid URL, but logging it must still not show what may be a
      // password.
      {"redis://s3cret@h", "redis://***@h"},
      {"alice:s3cret@h", "alice:***@h"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskedRedisUrl(c.url), c.masked);
}

}  // namespace
}  // namespace quorlane::cluster
