#pragma once
// One client WebSocket connection, driven by completion handlers on one
// io_context: connect, handshake, a reading loop, and a queue of outgoing
// text messages with one write in flight. Beast stays inside the .cpp.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/clock.hpp"

namespace quorlane::load {

struct Target {
  boost::asio::ip::tcp::endpoint endpoint;
  std::string host;  // for the Host header
  std::string path;
  // Local address to connect from, so that more than one address's worth of
  // ephemeral ports can be used; none lets the kernel choose.
  std::optional<boost::asio::ip::address> source;
};

// How a connection treats its own socket; the defaults suit every player.
struct WsTuning {
  // SO_RCVBUF in bytes, set before connecting so that the advertised window
  // stays small; 0 leaves the system's choice.
  int receiveBuffer = 0;
  // false: after the handshake nothing is read until `startReading`, as a
  // client that stopped reading its socket would behave.
  bool readOnOpen = true;
};

// Opens `socket` for `target`'s endpoint, bound to its source address when
// it has one (the port is still chosen at connect time).
boost::system::error_code openSocket(boost::asio::ip::tcp::socket& socket, const Target& target);

class WsConnection {
 public:
  // Called on the connection's io_context. The listener must outlive the
  // connection or call `detach` first.
  class Listener {
   public:
    virtual void onOpen() = 0;
    virtual void onText(std::string_view text, TimePoint at) = 0;
    // The connection is over: failed to open, closed by either side, or
    // broken. `opened` says whether it ever opened. After a close handshake
    // `why` is "closed" followed by the close code the server gave.
    virtual void onClosed(bool opened, const std::string& why) = 0;

   protected:
    ~Listener() = default;
  };

  virtual ~WsConnection() = default;
  virtual void send(std::string text) = 0;
  // Sends the close frame once the queue is written.
  virtual void close() = 0;
  // Drops the connection at once, without a close frame, as a client that
  // lost its network would; the listener hears nothing more.
  virtual void abort() = 0;
  virtual void detach() = 0;
  virtual std::size_t queued() const = 0;
  // Starts the reading loop of a connection opened without it; no-op
  // otherwise.
  virtual void startReading() = 0;
};

std::shared_ptr<WsConnection> openWs(boost::asio::io_context& io, const Target& target,
                                     WsConnection::Listener& listener, const WsTuning& tuning = {});

}  // namespace quorlane::load
