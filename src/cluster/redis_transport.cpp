#include "cluster/redis_transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quorlane::cluster {
namespace {

using Clock = std::chrono::steady_clock;

std::string where(const RedisUrl& url) { return "Redis at " + url.host + ":" + std::to_string(url.port); }

std::string lastOpenSslError() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  // The reason alone ("unexpected eof while reading") reads better than the
  // library's whole code.
  if (const char* reason = ERR_reason_error_string(code); reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool isIpAddress(const std::string& host) {
  unsigned char scratch[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), scratch) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

// What is left of the time to `deadline`, for a poll: at least 0.
int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A socket BIO of our own, only so that its writes go with MSG_NOSIGNAL: the
// library's own writes with write(2), and a server that went away would
// raise SIGPIPE in the whole process.
int descriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool retryable(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int bioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(descriptorOf(bio), data, size, MSG_NOSIGNAL);
  if (n >= 0) {
    *written = static_cast<std::size_t>(n);
    return 1;
  }
  if (retryable(errno)) BIO_set_retry_write(bio);
  return 0;
}

int bioRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(descriptorOf(bio), data, size, 0);
  if (n > 0) {
    *read = static_cast<std::size_t>(n);
    return 1;
  }
  if (n == 0) {
    BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  } else if (retryable(errno)) {
    BIO_set_retry_read(bio);
  }
  return 0;
}

long bioControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int bioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* noSignalSocket() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "quorlane socket");
    if (m == nullptr) return m;
    BIO_meth_set_write_ex(m, bioWrite);
    BIO_meth_set_read_ex(m, bioRead);
    BIO_meth_set_ctrl(m, bioControl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

// Keep-alive probes find a server that vanished without a word (a cable
// pulled, a host powered off) while a subscriber only listens.
void tuneSocket(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int idle = 15;
  int interval = 5;
  int count = 3;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

RedisTransport::~RedisTransport() {
  if (tls_ != nullptr) {
    // A close_notify if the socket takes it at once; nothing waits for the
    // server's.
    ERR_clear_error();
    SSL_shutdown(tls_);
    SSL_free(tls_);
    ERR_clear_error();
  }
  if (context_ != nullptr) SSL_CTX_free(context_);
  if (fd_ >= 0) ::close(fd_);
}

util::Result<std::unique_ptr<RedisTransport>> RedisTransport::open(const RedisUrl& url,
                                                                   std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::unique_ptr<RedisTransport> t(new RedisTransport);
  if (auto err = t->connectSocket(url, deadline)) return *err;
  if (url.tls) {
    if (auto err = t->startTls(url, deadline)) return *err;
  }
  return t;
}

util::MaybeError RedisTransport::connectSocket(const RedisUrl& url, Clock::time_point deadline) {
  std::string prefix = "cannot connect to " + where(url) + ": ";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(url.port);
  if (int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return util::makeError(prefix + ::gai_strerror(rc));
  }
  std::string why = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      do {
        n = ::poll(&p, 1, msUntil(deadline));
      } while (n < 0 && errno == EINTR);
      int soError = 0;
      socklen_t len = sizeof soError;
      if (n == 0) {
        soError = ETIMEDOUT;
      } else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
        soError = errno;
      }
      rc = soError == 0 ? 0 : -1;
      errno = soError;
    }
    if (rc == 0) {
      tuneSocket(fd);
      fd_ = fd;
      ::freeaddrinfo(found);
      return std::nullopt;
    }
    why = std::strerror(errno);
    ::close(fd);
    if (msUntil(deadline) == 0) break;
  }
  ::freeaddrinfo(found);
  return util::makeError(prefix + why);
}

util::MaybeError RedisTransport::setupTlsContext(const RedisUrl& url) {
  ERR_clear_error();
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) return util::makeError("cannot set up TLS: " + lastOpenSslError());
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!url.caFile.empty()) {
    // The library's own word for a missing file is "system lib".
    if (::access(url.caFile.c_str(), R_OK) != 0) {
      return util::makeError("cannot read the Redis CA file " + url.caFile + ": " + std::strerror(errno));
    }
    if (SSL_CTX_load_verify_locations(context_, url.caFile.c_str(), nullptr) != 1) {
      return util::makeError("cannot read the Redis CA file " + url.caFile + ": " + lastOpenSslError());
    }
  } else if (SSL_CTX_set_default_verify_paths(context_) != 1) {
    return util::makeError("cannot read the system's trusted certificates: " + lastOpenSslError());
  }
  return std::nullopt;
}

util::MaybeError RedisTransport::startTls(const RedisUrl& url, Clock::time_point deadline) {
  if (auto err = setupTlsContext(url)) return err;
  const BIO_METHOD* method = noSignalSocket();
  tls_ = SSL_new(context_);
  BIO* bio = method == nullptr ? nullptr : BIO_new(method);
  if (tls_ == nullptr || bio == nullptr) {
    if (bio != nullptr) BIO_free(bio);
    return util::makeError("cannot set up TLS: " + lastOpenSslError());
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_)));
  SSL_set_bio(tls_, bio, bio);

  // The name checked is the URL's host: a certificate for another host, even
  // one the authority signed, is refused. An address is matched against the
  // certificate's IP addresses, and is never sent as a server name.
  X509_VERIFY_PARAM* param = SSL_get0_param(tls_);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named = isIpAddress(url.host) ? X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()) == 1
                                     : SSL_set1_host(tls_, url.host.c_str()) == 1 &&
                                           SSL_set_tlsext_host_name(tls_, url.host.c_str()) == 1;
  if (!named) return util::makeError("cannot set up TLS for " + where(url) + ": " + lastOpenSslError());

  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(tls_);
    if (rc == 1) return std::nullopt;
    int e = SSL_get_error(tls_, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // A zero wait would be one without limit.
      int left = msUntil(deadline);
      bool ready =
          left > 0 &&
          waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, std::chrono::milliseconds(left), -1).ok();
      if (!ready) return util::makeError("the TLS handshake with " + where(url) + " timed out");
      continue;
    }
    long verdict = SSL_get_verify_result(tls_);
    if (verdict != X509_V_OK) {
      return util::makeError("the certificate of " + where(url) +
                             " is not trusted: " + X509_verify_cert_error_string(verdict));
    }
    return tlsFailure(("the TLS handshake with " + where(url) + " failed").c_str(), e);
  }
}

util::Error RedisTransport::tlsFailure(const char* what, int sslError) {
  std::string why;
  if (sslError == SSL_ERROR_ZERO_RETURN) {
    why = "the server closed the connection";
  } else if (sslError == SSL_ERROR_SYSCALL) {
    why = errno != 0 ? std::strerror(errno) : "the server closed the connection";
    ERR_clear_error();
  } else {
    why = lastOpenSslError();
  }
  return util::makeError(std::string(what) + ": " + why);
}

util::Result<int> RedisTransport::waitFor(short events, std::chrono::milliseconds timeout, int wakeFd) {
  pollfd fds[2] = {{fd_, events, 0}, {wakeFd, POLLIN, 0}};
  nfds_t count = wakeFd >= 0 ? 2 : 1;
  int ms = timeout.count() > 0 ? static_cast<int>(timeout.count()) : -1;
  for (;;) {
    int n = ::poll(fds, count, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::makeError(std::string("poll: ") + std::strerror(errno));
    if (n == 0) return util::makeError("timed out after " + std::to_string(timeout.count()) + " ms");
    if (count == 2 && (fds[1].revents & POLLIN) != 0) return 0;
    return 1;
  }
}

util::MaybeError RedisTransport::write(std::string_view data, std::chrono::milliseconds timeout) {
  while (!data.empty()) {
    std::size_t written = 0;
    short wait = POLLOUT;
    if (tls_ != nullptr) {
      ERR_clear_error();
      int rc = SSL_write_ex(tls_, data.data(), data.size(), &written);
      if (rc != 1) {
        int e = SSL_get_error(tls_, rc);
        if (e == SSL_ERROR_WANT_READ) {
          wait = POLLIN;
        } else if (e != SSL_ERROR_WANT_WRITE) {
          return tlsFailure("write", e);
        }
      }
    } else {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        written = static_cast<std::size_t>(n);
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return util::makeError(std::string("write: ") + std::strerror(errno));
      }
    }
    if (written > 0) {
      data.remove_prefix(written);
      continue;
    }
    auto ready = waitFor(wait, timeout, -1);
    if (!ready.ok()) return ready.error();
  }
  return std::nullopt;
}

util::Result<std::size_t> RedisTransport::read(char* buffer, std::size_t size,
                                               std::chrono::milliseconds timeout, int wakeFd) {
  // Whoever may be woken looks at the wake descriptor before reading, as a
  // stream that never pauses would otherwise never let it stop. What the TLS
  // layer holds already is read first all the same: no poll would see it.
  bool held = tls_ != nullptr && SSL_has_pending(tls_) == 1;
  if (wakeFd >= 0 && !held) {
    auto ready = waitFor(POLLIN, timeout, wakeFd);
    if (!ready.ok()) return ready.error();
    if (*ready == 0) return std::size_t{0};
  }
  for (;;) {
    short wait = POLLIN;
    if (tls_ != nullptr) {
      std::size_t got = 0;
      ERR_clear_error();
      int rc = SSL_read_ex(tls_, buffer, size, &got);
      if (rc == 1) return got;
      int e = SSL_get_error(tls_, rc);
      if (e == SSL_ERROR_WANT_WRITE) {
        wait = POLLOUT;
      } else if (e != SSL_ERROR_WANT_READ) {
        return tlsFailure("read", e);
      }
    } else {
      ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return util::makeError("read: the server closed the connection");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return util::makeError(std::string("read: ") + std::strerror(errno));
    }
    auto ready = waitFor(wait, timeout, wakeFd);
    if (!ready.ok()) return ready.error();
    if (*ready == 0) return std::size_t{0};
  }
}

}  // namespace quorlane::cluster
