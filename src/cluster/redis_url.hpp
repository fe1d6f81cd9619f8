#pragma once
// The Redis address the cluster is given: redis://[[user]:password@]host[:port][/db],
// or rediss:// for the same over TLS. The user and the password may hold
// %-escapes (for an '@', a ':' or a '/').

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorlane::cluster {

struct RedisUrl {
  std::string host;  // an IPv6 address without its brackets
  int port = 6379;
  int database = 0;
  std::string user;      // empty: the default user
  std::string password;  // empty: no AUTH
  bool tls = false;      // rediss://
  // The authorities a TLS server's certificate must chain to (a PEM file);
  // empty: the system's. Not part of the URL: a setting of its own.
  std::string caFile;
};

// The parts of `url`, or why it is not a Redis URL. The error never quotes
// the URL (it may hold a password).
util::Result<RedisUrl> parseRedisUrl(std::string_view url);

}  // namespace quorlane::cluster
