#pragma once
// The byte stream under a Redis connection: one TCP socket, plain or TLS,
// used blocking with time-outs although the socket itself never blocks (so
// that every wait is a poll with a limit, and a subscriber's wait can be cut
// short by a second descriptor).
//
// Over TLS the server's certificate must chain to the system's trusted
// authorities, or to those of `caFile` when one is given, and name the host
// of the URL (a DNS name, or an IP address in the certificate's addresses);
// TLS 1.2 at the least. Writes never raise SIGPIPE: a server gone away is an
// error like any other.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "cluster/redis_url.hpp"
#include "util/error.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace quorlane::cluster {

class RedisTransport {
 public:
  // Connected, and over TLS with the handshake done and the certificate
  // checked, within `timeout`.
  static util::Result<std::unique_ptr<RedisTransport>> open(const RedisUrl& url,
                                                            std::chrono::milliseconds timeout);
  ~RedisTransport();
  RedisTransport(const RedisTransport&) = delete;
  RedisTransport& operator=(const RedisTransport&) = delete;

  // All of `data`; each wait for the socket lasts at most `timeout` (zero:
  // without limit).
  util::MaybeError write(std::string_view data, std::chrono::milliseconds timeout);
  // At least one byte into `buffer`, waiting at most `timeout` (zero: without
  // limit) for it. With a `wakeFd` (not -1) it returns 0 instead when that
  // descriptor becomes readable first; bytes already decrypted and waiting
  // in the TLS layer come before it, as they would never wake a poll.
  util::Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds timeout,
                                 int wakeFd = -1);

 private:
  RedisTransport() = default;
  util::MaybeError connectSocket(const RedisUrl& url, std::chrono::steady_clock::time_point deadline);
  util::MaybeError startTls(const RedisUrl& url, std::chrono::steady_clock::time_point deadline);
  util::MaybeError setupTlsContext(const RedisUrl& url);
  // Waits for `events` on the socket (and POLLIN on wakeFd). 1: ready,
  // 0: woken, or an error (timed out included).
  util::Result<int> waitFor(short events, std::chrono::milliseconds timeout, int wakeFd);
  util::Error tlsFailure(const char* what, int sslError);

  int fd_ = -1;
  ssl_ctx_st* context_ = nullptr;
  ssl_st* tls_ = nullptr;
};

}  // namespace quorlane::cluster
