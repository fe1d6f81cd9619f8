/*
 * Runs a client WebSocket over Beast as a chain of completion handlers: connect, handshake, then a
 * reading loop beside a queue of writes. Messages may be queued before the handshake ends and go
 * out once it has. Every failure, and the end of the reading loop, leads to finish, which tells
 * the listener at most once. The flags and the queue have no lock, so all calls belong on the
 * io_context's thread.
 */
#include "ws_connection.hpp"

#include <netinet/in.h>

#include <deque>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace quorlane::load {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kReadMessageMax = 64 * 1024 * 1024;

// Each pending handler holds a shared_ptr to the connection, so it lives until its last operation
// completes, even when the caller has dropped its own pointer.
class BeastConnection final : public WsConnection, public std::enable_shared_from_this<BeastConnection> {
 public:
  BeastConnection(asio::io_context& io, const Target& target, Listener& listener, const WsTuning& tuning)
      : ws_(io), target_(target), tuning_(tuning), listener_(&listener) {}

  // Kept apart from the constructor because shared_from_this needs a shared_ptr that already owns
  // the object.
  void begin() {
    auto& socket = ws_.next_layer();
    beast::error_code ec = openSocket(socket, target_);
    if (!ec && tuning_.receiveBuffer > 0) {
      socket.set_option(asio::socket_base::receive_buffer_size(tuning_.receiveBuffer), ec);
    }
    if (ec) {
      // Posted rather than called, so that onClosed cannot run inside openWs, before the caller
      // holds the connection.
      post(ec, "socket");
      return;
    }
    socket.async_connect(target_.endpoint,
                         [self = shared_from_this()](beast::error_code e) { self->connected(e); });
  }

  void send(std::string text) override {
    // After close() new messages are dropped, while those already queued are still sent.
    if (over_ || closing_) return;
    queue_.push_back(std::move(text));
    if (open_ && !writing_) writeNext();
  }

  void close() override {
    if (over_ || closing_) return;
    closing_ = true;
    if (open_ && !writing_) sendClose();
    // Before the handshake is done there is no one to send a close frame to; closing the socket
    // makes the pending step fail, and its handler reports the end with `opened` false.
    if (!open_) {
      beast::error_code ec;
      ws_.next_layer().close(ec);
    }
  }

  void abort() override {
    listener_ = nullptr;
    // Operations cancelled by closing the socket still complete; this makes finish ignore their
    // errors.
    over_ = true;
    queue_.clear();
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  // Unlike abort, this leaves the connection running and only silences it.
  void detach() override { listener_ = nullptr; }
  // Includes the message being written, which leaves the queue only when its write completes.
  std::size_t queued() const override { return queue_.size(); }

  void startReading() override {
    // `reading_` is never cleared, so a second call cannot start another read beside the first,
    // which Beast does not allow.
    if (reading_ || !open_ || over_) return;
    readNext();
  }

 private:
  void connected(beast::error_code ec) {
    if (ec) return finish(ec, "connect");
    // Turns off Nagle's algorithm, so small messages are not held back waiting for
    // acknowledgements.
    ws_.next_layer().set_option(tcp::no_delay(true), ec);
    // For a client these settings limit the handshake but set no idle time-out, so a quiet
    // connection stays up.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // The mask only has to be unpredictable to intermediaries; a load tool
    // needs none of the cryptographic generator's cost.
    ws_.secure_prng(false);
    // Whatever a server sends back is read whole: the abuse scenario has it
    // echo messages as large as the server itself accepts.
    ws_.read_message_max(kReadMessageMax);
    ws_.async_handshake(target_.host, target_.path,
                        [self = shared_from_this()](beast::error_code e) { self->handshaken(e); });
  }

  void handshaken(beast::error_code ec) {
    if (ec) return finish(ec, "handshake");
    // Set before onOpen, so that a send made in that callback starts writing at once; the test of
    // `writing_` below then avoids a second write.
    open_ = true;
    if (listener_ != nullptr) listener_->onOpen();
    if (tuning_.readOnOpen) readNext();
    if (!queue_.empty() && !writing_) {
      writeNext();
    } else if (closing_ && !writing_) {
      sendClose();
    }
  }

  void readNext() {
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish(ec, "read");
      auto data = self->buffer_.cdata();
      // Binary messages are read and discarded without a callback. The text passed on points into
      // `buffer_`, so it is valid only until onText returns.
      if (self->listener_ != nullptr && self->ws_.got_text()) {
        self->listener_->onText(std::string_view(static_cast<const char*>(data.data()), data.size()),
                                Clock::now());
      }
      self->buffer_.consume(self->buffer_.size());
      self->readNext();
    });
  }

  void writeNext() {
    writing_ = true;
    ws_.text(true);
    // Beast does not copy the message, so it stays at the front until the handler runs; push_back
    // on a deque leaves references to its elements valid.
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) return self->finish(ec, "write");
                      self->queue_.pop_front();
                      // The queue goes before the close frame: with "a" in flight and "b" queued
                      // when close() is called, "b" is written first.
                      if (!self->queue_.empty()) {
                        self->writeNext();
                      } else if (self->closing_) {
                        self->sendClose();
                      }
                    });
  }

  void sendClose() {
    // The close frame counts as a write, since Beast allows only one at a time.
    writing_ = true;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code ec) {
      // The reading loop ends with the close handshake and reports it.
      self->writing_ = false;
      if (ec) self->finish(ec, "close");
    });
  }

  void post(beast::error_code ec, const char* step) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), ec, step] { self->finish(ec, step); });
  }

  void finish(beast::error_code ec, const char* step) {
    // One break can fail both the read and the write; the first to arrive gives the reason and
    // later ones stop here.
    if (over_) return;
    over_ = true;
    queue_.clear();
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
    if (listener_ == nullptr) return;
    auto* l = listener_;
    // Cleared before the call, so nothing reaches the listener after onClosed, even if it is
    // destroyed there.
    listener_ = nullptr;
    // Beast's read ends with this error after a close handshake, giving for example "closed 1000";
    // other errors name the step, as in "connect: Connection refused".
    bool normal = ec == websocket::error::closed;
    auto code = static_cast<unsigned>(ws_.reason().code);
    l->onClosed(open_, normal ? "closed " + std::to_string(code) : std::string(step) + ": " + ec.message());
  }

  // A plain socket: the handshake's time-out comes from the WebSocket layer,
  // and a load tool has no use for a timer on every read and write.
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  Target target_;
  WsTuning tuning_;
  // Not owned; null once detached, aborted or told of the end, so it is checked before use.
  Listener* listener_;
  // Stays true after the connection ends, because finish passes it on as `opened`.
  bool open_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool over_ = false;
};

}  // namespace

boost::system::error_code openSocket(tcp::socket& socket, const Target& target) {
  beast::error_code ec;
  // Opened by hand because options and the source address must be set on an existing socket before
  // it connects.
  socket.open(target.endpoint.protocol(), ec);
  if (!ec && target.source) {
    // Defer the port choice to connect(), where the kernel may reuse a port
    // for different destinations; a plain bind() would reserve one.
    int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    socket.bind(tcp::endpoint(*target.source, 0), ec);
  }
  return ec;
}

std::shared_ptr<WsConnection> openWs(asio::io_context& io, const Target& target,
                                     WsConnection::Listener& listener, const WsTuning& tuning) {
  auto c = std::make_shared<BeastConnection>(io, target, listener, tuning);
  c->begin();
  return c;
}

}  // namespace quorlane::load
