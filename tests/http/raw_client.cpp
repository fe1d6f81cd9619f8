/*
 * Wraps one blocking loopback socket so that a test can send bytes piecemeal and watch for the
 * peer's close. closedWithin and awaitText loop over readSome, which polls, appends whatever came
 * to received_ and sets closed_ once the peer is gone. The searches run over all of received_, so
 * text that was split between reads is still found.
 */
#include "raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quorlane::testing {

RawClient::RawClient(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("raw client: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the descriptor has to be closed here
  // first.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("raw client: cannot connect");
  }
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // With fd_ at -1 a second close, as from the destructor, cannot hit a descriptor number that was
  // reused meanwhile.
  fd_ = -1;
  closed_ = true;
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawClient::readSome(std::chrono::milliseconds wait) {
  if (closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  // Silence is no sign of a close, so it counts as still open and the caller's deadline ends the
  // wait.
  if (ready <= 0) return true;
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n > 0) {
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  closed_ = true;  // an orderly close or a reset: gone either way
  return false;
}

bool RawClient::closedWithin(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever, hence the clamp. Reading before the
    // deadline check lets a wait of 0 still poll once, which closedNow needs.
    if (!readSome(std::max(left, std::chrono::milliseconds(0)))) return true;
    if (left.count() <= 0) return false;
  }
}

bool RawClient::awaitText(std::string_view text, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (received_.find(text) == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return received_.find(text) != std::string::npos;
  }
  return true;
}

std::size_t RawClient::count(std::string_view statusLine) const {
  std::size_t n = 0;
  for (auto pos = received_.find(statusLine); pos != std::string::npos;
       pos = received_.find(statusLine, pos + 1))
    ++n;
  return n;
}

}  // namespace quorlane::testing
