#pragma once
// A blocking WebSocket client for tests, with time-outs on every wait. One
// client per connection; not thread-safe.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace quorlane::testing {

using namespace std::chrono_literals;

struct Frame {
  std::string data;
  bool binary = false;
};

class WsClient {
 public:
  // Connects and completes the handshake; throws on failure. A positive
  // `receiveBufferBytes` sets the socket's receive buffer before connecting:
  // with a small one, a client that stops reading makes the server's writes
  // back up after a few kilobytes instead of megabytes.
  // A non-empty `sourceAddress` (a loopback address such as 127.0.0.2) is
  // bound before connecting, so the server sees the client coming from it.
  WsClient(const std::string& host, unsigned short port, const std::string& path = "/ws",
           int receiveBufferBytes = 0, const std::string& sourceAddress = "");
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  void sendText(const std::string& text);
  void sendBinary(const std::string& bytes);
  // Bytes straight onto the connection, outside any frame: for a peer that
  // stops in the middle of a frame.
  void sendRawBytes(const std::string& bytes);
  // Ends this side of the TCP stream (a FIN, no close frame); reading goes on.
  void finishSending();
  // Sends {"type":type,"payload":payload} (payload left out when null).
  void send(const std::string& type, const util::Json& payload = nullptr);

  // The next frame, or nothing when none arrives in time (or the connection
  // closed: see `closed()`).
  std::optional<Frame> readFrame(std::chrono::milliseconds timeout = 2000ms);
  std::optional<std::string> readText(std::chrono::milliseconds timeout = 2000ms);
  // The next text message decoded; fails the test when none arrives in time.
  util::Json readJson(std::chrono::milliseconds timeout = 2000ms);
  // Reads until a message of that type arrives (others are skipped and
  // kept in `skipped()`); fails the test when none arrives in time.
  util::Json readUntil(const std::string& type, std::chrono::milliseconds timeout = 5000ms);
  // True when no frame arrives within `wait`.
  bool silentFor(std::chrono::milliseconds wait);

  void close();
  bool closed() const;
  // The code of the close frame the server sent; 0 when none was read.
  int closeCode() const;
  const std::vector<util::Json>& skipped() const { return skipped_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<util::Json> skipped_;
};

}  // namespace quorlane::testing
