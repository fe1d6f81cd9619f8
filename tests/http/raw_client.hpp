#pragma once
// A plain TCP client for the HTTP layer's limit tests: bytes out a few at a
// time, and whether (not only what) the server answered or closed. The
// shared rawExchange sends everything at once and cannot tell a close by
// the server from its own time-out.

#include <chrono>
#include <string>
#include <string_view>

namespace quorlane::testing {

class RawClient {
 public:
  // Connects to 127.0.0.1:port; throws when it cannot.
  explicit RawClient(unsigned short port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False when the connection is gone.
  bool send(std::string_view bytes);
  // Reads until the server has closed the connection (true) or `wait`
  // passed (false).
  bool closedWithin(std::chrono::milliseconds wait);
  // Reads until `text` has arrived (true), the connection closed or `wait`
  // passed.
  bool awaitText(std::string_view text, std::chrono::milliseconds wait);
  // Whether the server has closed the connection by now, without waiting.
  bool closedNow() { return closedWithin(std::chrono::milliseconds(0)); }
  void close();

  const std::string& received() const { return received_; }
  // How many answers with this status line start arrived so far.
  std::size_t count(std::string_view statusLine) const;

 private:
  // One read of whatever is there within `wait`; false once closed.
  bool readSome(std::chrono::milliseconds wait);

  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

}  // namespace quorlane::testing
