#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

namespace quorlane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  bool isClosed = false;
  // Set from the start of a read until its result is taken, across time-outs too: the stream
  // allows one read at a time.
  bool readPending = false;
  bool readDone = false;
  beast::error_code readError;

  // Runs the io context until `done` or the deadline.
  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // A context that ran out of work stays stopped, and run_one_for would then return at once
      // and leave this loop spinning.
      io.restart();
      io.run_one_for(deadline - now);
    }
    return true;
  }
};

WsClient::WsClient(const std::string& host, unsigned short port, const std::string& path,
                   int receiveBufferBytes, const std::string& sourceAddress)
    : impl_(std::make_unique<Impl>()) {
  asio::ip::tcp::resolver resolver(impl_->io);
  auto results = resolver.resolve(host, std::to_string(port));
  auto& stream = beast::get_lowest_layer(impl_->ws);
  stream.expires_after(std::chrono::seconds(5));
  if (receiveBufferBytes > 0 || !sourceAddress.empty()) {
    // Only before connecting does the buffer size shape the window offered.
    auto endpoint = results.begin()->endpoint();
    stream.socket().open(endpoint.protocol());
    if (receiveBufferBytes > 0) {
      stream.socket().set_option(asio::socket_base::receive_buffer_size(receiveBufferBytes));
    }
    if (!sourceAddress.empty()) {
      stream.socket().bind(asio::ip::tcp::endpoint(asio::ip::make_address(sourceAddress), 0));
    }
    stream.connect(endpoint);
  } else {
    stream.connect(results);
  }
  stream.expires_never();
  impl_->ws.handshake(host + ":" + std::to_string(port), path);
}

WsClient::~WsClient() {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

void WsClient::sendText(const std::string& text) {
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text));
}

void WsClient::sendBinary(const std::string& bytes) {
  impl_->ws.binary(true);
  impl_->ws.write(asio::buffer(bytes));
}

void WsClient::sendRawBytes(const std::string& bytes) {
  // Goes beneath the WebSocket layer with no header or mask added, so the caller supplies complete
  // frames, malformed ones included.
  asio::write(beast::get_lowest_layer(impl_->ws).socket(), asio::buffer(bytes));
}

void WsClient::finishSending() {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

void WsClient::send(const std::string& type, const util::Json& payload) {
  util::Json msg = {{"type", type}};
  if (!payload.is_null()) msg["payload"] = payload;
  sendText(msg.dump());
}

std::optional<Frame> WsClient::readFrame(std::chrono::milliseconds timeout) {
  auto& im = *impl_;
  if (im.isClosed) return std::nullopt;
  if (!im.readPending) {
    im.readPending = true;
    im.readDone = false;
    im.ws.async_read(im.buffer, [&im](beast::error_code ec, std::size_t) {
      im.readDone = true;
      im.readError = ec;
    });
  }
  // On a time-out the read stays pending and the next call resumes waiting for it, so a frame that
  // arrives in between is not lost.
  if (!im.runUntil([&] { return im.readDone; }, timeout)) return std::nullopt;
  im.readPending = false;
  if (im.readError) {
    im.isClosed = true;
    return std::nullopt;
  }
  Frame f{beast::buffers_to_string(im.buffer.data()), im.ws.got_binary()};
  // Reads append to the buffer; left full, it would put this frame in front of the next.
  im.buffer.consume(im.buffer.size());
  return f;
}

std::optional<std::string> WsClient::readText(std::chrono::milliseconds timeout) {
  // One deadline for the whole call: with 2000 ms, a binary frame after 1500 leaves 500 for the
  // text.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto f = readFrame(left);
    if (!f) return std::nullopt;
    if (!f->binary) return f->data;
  }
}

util::Json WsClient::readJson(std::chrono::milliseconds timeout) {
  auto text = readText(timeout);
  EXPECT_TRUE(text.has_value()) << "no message arrived";
  if (!text) return nullptr;
  return util::decode(*text);
}

util::Json WsClient::readUntil(const std::string& type, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto text = left.count() > 0 ? readText(left) : std::nullopt;
    if (!text) {
      ADD_FAILURE() << "no \"" << type << "\" message arrived";
      return nullptr;
    }
    auto msg = util::decode(*text);
    if (util::str(msg, "type") == type) return msg;
    // Messages of other types are kept in arrival order.
    skipped_.push_back(std::move(msg));
  }
}

// A binary frame breaks the silence too, and whatever arrives is consumed. The read comes first
// because it is what notices a close.
bool WsClient::silentFor(std::chrono::milliseconds wait) { return !readFrame(wait).has_value() && !closed(); }

void WsClient::close() {
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
  impl_->isClosed = true;
}

bool WsClient::closed() const { return impl_->isClosed; }

int WsClient::closeCode() const {
  // Known only once a read has met the close: a server closing with 1008 gives 1008 after that
  // read, a dropped connection gives 0.
  return impl_->readError == websocket::error::closed ? static_cast<int>(impl_->ws.reason().code) : 0;
}

}  // namespace quorlane::testing
