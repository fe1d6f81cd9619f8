#pragma once
// One blocking connection to Redis, over plain TCP or TLS (rediss://). Every
// command goes as an argument vector with explicit lengths, so values are
// binary-safe and no outside text is ever read as a format; hiredis's reader
// parses the replies. A connection is used by one thread at a time; its
// owner serialises.
//
// A failure of the connection itself (refused, reset, timed out) leaves it
// broken: ok() turns false and reconnect() starts afresh (AUTH and SELECT
// again). An error reply from Redis is not a failure: it comes back as a
// Reply of type Error and the connection stays usable.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/redis_transport.hpp"
#include "cluster/redis_url.hpp"
#include "util/error.hpp"

struct redisReader;

namespace quorlane::cluster {

struct Reply {
  enum class Type { Status, Error, Integer, String, Nil, Array };
  Type type = Type::Nil;
  std::string text;  // Status, Error and String
  long long integer = 0;
  std::vector<Reply> elements;  // Array

  bool isError() const { return type == Type::Error; }
  bool isNil() const { return type == Type::Nil; }
};

using Command = std::vector<std::string>;

class RedisConnection {
 public:
  // Connects within `timeout`; each command then waits at most
  // `commandTimeout` for its reply (zero: without limit).
  static util::Result<std::unique_ptr<RedisConnection>> open(const RedisUrl& url,
                                                             std::chrono::milliseconds timeout,
                                                             std::chrono::milliseconds commandTimeout);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  util::Result<Reply> command(const Command& argv);
  // All of `commands` written at once, then all their replies read: one
  // round trip. The replies come in the order of the commands. When the
  // connection fails, `answered` (if given) tells how many of the first
  // commands had their reply before it did: those surely ran.
  util::Result<std::vector<Reply>> pipeline(const std::vector<Command>& commands,
                                            std::size_t* answered = nullptr);

  // The next reply the server pushes (a subscriber's messages), waiting
  // until it comes or until `wakeFd` becomes readable: then nothing.
  util::Result<std::optional<Reply>> awaitReply(int wakeFd);

  bool ok() const;
  util::MaybeError reconnect();

 private:
  RedisConnection(RedisUrl url, std::chrono::milliseconds timeout, std::chrono::milliseconds commandTimeout);
  util::MaybeError connect();
  util::Error failure(const util::Error& cause);
  // The next whole reply the reader holds, if any (a malformed one breaks
  // the connection).
  util::Result<std::optional<Reply>> takeReply();
  // Feeds the reader what the socket gives; false when `wakeFd` woke first.
  util::Result<bool> readMore(std::chrono::milliseconds timeout, int wakeFd);

  RedisUrl url_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds commandTimeout_;
  std::unique_ptr<RedisTransport> transport_;
  redisReader* reader_ = nullptr;
  // The commands of a pipeline, written at once; kept for its capacity.
  std::string out_;
  bool broken_ = false;
};

}  // namespace quorlane::cluster
