// The WebSocket life of a client: handshake, the reading loop that runs the
// handlers, and the writing loop that drains the outgoing queue. Everything
// of one connection runs on that connection's strand.

#include "handler/ws_session.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "handler/client_conn.hpp"
#include "handler/hub.hpp"
#include "handler/presence.hpp"
#include "handler/token_bucket.hpp"
#include "http/message.hpp"
#include "http/upgrade.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

// A read buffer that grew for one large message is given back afterwards.
constexpr std::size_t kKeepBuffer = 64 * 1024;

bool headerHasToken(std::string_view value, std::string_view token) {
  // Comma-separated tokens, compared case-insensitively.
  std::size_t pos = 0;
  while (pos <= value.size()) {
    auto comma = value.find(',', pos);
    auto part = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (http::equalsIgnoreCase(part, token)) return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

// Why a request on the WebSocket route is not a valid handshake; empty when
// it is one.
std::string handshakeProblem(const bhttp::request<bhttp::string_body>& req) {
  if (!headerHasToken(req[bhttp::field::connection], "upgrade")) {
    return "websocket: the client is not using the websocket protocol: 'upgrade' token not found in "
           "'Connection' header";
  }
  if (!headerHasToken(req[bhttp::field::upgrade], "websocket")) {
    return "websocket: the client is not using the websocket protocol: 'websocket' token not found in "
           "'Upgrade' header";
  }
  if (req.method() != bhttp::verb::get) {
    return "websocket: the client is not using the websocket protocol: request method is not GET";
  }
  if (!headerHasToken(req[bhttp::field::sec_websocket_version], "13")) {
    return "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header";
  }
  if (req[bhttp::field::sec_websocket_key].empty()) {
    return "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded "
           "value of 16-byte in length";
  }
  return {};
}

}  // namespace

class ClientSession {
 public:
  static asio::awaitable<void> run(Hub& hub, std::unique_ptr<http::UpgradeRequest> up) {
    auto problem = handshakeProblem(up->request);
    if (!problem.empty()) {
      co_await refuse(up->stream, up->request, problem);
      spdlog::info("Upgrade: {}", problem);
      co_return;
    }
    auto conn = std::make_unique<Client::Conn>(std::move(up->stream));
    conn->slot = std::move(up->slot);
    auto& ws = conn->ws;
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Beast refuses (close code 1009) any message over the larger of the two
    // bounds before buffering it whole; the reading loop holds each kind to
    // its own bound.
    const ConnectionLimits& limits = hub.connectionLimits;
    conn->limits = &limits;
    ws.read_message_max(std::max(limits.maxTextMessageBytes, limits.maxVoiceFrameBytes));
    beast::error_code ec;
    co_await ws.async_accept(up->request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      spdlog::info("Upgrade: {}", ec.message());
      co_return;
    }
    // The handshake request and the HTTP reader's buffer are not needed for
    // the rest of the connection's life; at tens of thousands of idle
    // connections they would be a good part of the memory.
    up.reset();
    auto client = std::make_shared<Client>(generateClientID(), limits.sendBudgetBytes);
    client->conn = std::move(conn);
    auto ex = client->conn->ws.get_executor();
    std::weak_ptr<Client> weak = client;
    client->send->setWaker([weak, ex] {
      asio::post(ex, [weak] {
        if (auto c = weak.lock()) startWriting(c);
      });
    });
    hub.addClient(client);
    spdlog::info("Connected: {}", client->id);
    co_await readLoop(hub, client);
  }

 private:
  static asio::awaitable<void> refuse(beast::tcp_stream& stream,
                                      const bhttp::request<bhttp::string_body>& req,
                                      const std::string& problem) {
    bhttp::response<bhttp::string_body> res{bhttp::status::bad_request, req.version()};
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    if (problem.find("unsupported version") != std::string::npos) {
      res.set(bhttp::field::sec_websocket_version, "13");
    }
    res.body() = bhttp::status_class(res.result()) == bhttp::status_class::client_error
                     ? std::string("Bad Request\n")
                     : std::string();
    res.keep_alive(false);
    res.prepare_payload();
    beast::error_code ec;
    co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    stream.close();
  }

  static asio::awaitable<void> readLoop(Hub& hub, std::shared_ptr<Client> client) {
    auto& conn = *client->conn;
    const ConnectionLimits& limits = *conn.limits;
    auto now = TokenBucket::Clock::now();
    TokenBucket texts(limits.messageRate, limits.messageBurst, now);
    TokenBucket voice(limits.voiceRate, limits.voiceBurst, now);
    for (;;) {
      beast::error_code ec;
      co_await conn.ws.async_read(conn.readBuffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      auto data = conn.readBuffer.cdata();
      std::string_view frame(static_cast<const char*>(data.data()), data.size());
      const bool binary = conn.ws.got_binary();
      TokenBucket& bucket = binary ? voice : texts;
      if (conn.closing) {
        // Messages that arrive while the server closes are not handled.
      } else if (frame.size() > (binary ? limits.maxVoiceFrameBytes : limits.maxTextMessageBytes)) {
        // Over its own kind's bound though within Beast's: the same answer
        // Beast gives.
        closeWith(client, websocket::close_code::too_big);
      } else if (!bucket.take(TokenBucket::Clock::now())) {
        // Over the rate: dropped unhandled. A client that keeps at it is
        // flooding, not bursting.
        if (bucket.refusedSinceFull() > limits.overflowLimit) {
          spdlog::info("Message rate exceeded: {}", client->id);
          closeWith(client, websocket::close_code::policy_error);
        }
      } else if (binary) {
        hub.relayAudio(client, frame);
      } else {
        co_await hub.handleMessage(client, frame);
      }
      conn.readBuffer.consume(conn.readBuffer.size());
      if (conn.readBuffer.capacity() > kKeepBuffer) conn.readBuffer.shrink_to_fit();
    }
    clientGone(hub, client);
    closeConnection(client);
  }

  // Runs on the client's strand, woken by the queue.
  static void startWriting(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    if (conn.closing) return;
    if (conn.writing) {
      // The queue wakes a busy writer only when it overflowed.
      if (client->send->overflowed()) overflowed(client);
      return;
    }
    conn.batch.clear();
    conn.next = 0;
    if (!client->send->drain(conn.batch)) {
      if (client->send->closed()) {
        closeConnection(client);
      } else if (client->send->overflowed()) {
        overflowed(client);
      }
      return;
    }
    conn.writing = true;
    writeNext(client);
  }

  static void writeNext(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    if (conn.next == conn.batch.size()) {
      conn.writing = false;
      startWriting(client);
      return;
    }
    const auto& msg = conn.batch[conn.next];
    conn.ws.binary(msg.binary);
    conn.ws.async_write(asio::buffer(*msg.data), [client](beast::error_code ec, std::size_t) {
      auto& c = *client->conn;
      client->send->written(c.batch[c.next]);
      if (ec || c.closing) {
        // On a failed write the reading loop sees the broken connection and
        // removes the client. A close frame waiting for this write goes out
        // next.
        c.writing = false;
        c.batch.clear();
        if (ec || !c.closeStarted) closeConnection(client);
        return;
      }
      c.batch[c.next].data.reset();
      ++c.next;
      writeNext(client);
    });
  }

  static void closeConnection(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    conn.closing = true;
    // The write in flight comes back here when it ends. But once the server
    // has started closing with a code, a call here means that the reading
    // loop has ended or a write failed: nothing is worth waiting for.
    if (conn.writing && !conn.closeStarted) return;
    shutSocket(conn);
  }

  // Closing the socket ends any pending read, which triggers the removal.
  static void shutSocket(Client::Conn& conn) {
    auto& socket = beast::get_lowest_layer(conn.ws).socket();
    if (!socket.is_open()) return;
    beast::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  static void overflowed(const std::shared_ptr<Client>& client) {
    spdlog::info("Send budget exceeded: {}", client->id);
    closeWith(client, websocket::close_code::policy_error);
  }

  // The server ends the connection with a close code. Nothing more is
  // written but the close frame, which follows the write in flight, if any;
  // what was queued is dropped now. The reading loop then ends as for any
  // lost connection (Beast completes the close handshake, or the peer goes),
  // and the client is removed. A peer that does not read takes neither the
  // write in flight nor the close frame: after the grace period the socket
  // is shut regardless.
  static void closeWith(const std::shared_ptr<Client>& client, websocket::close_code code) {
    auto& conn = *client->conn;
    if (conn.closing) return;
    conn.closing = true;
    conn.closeStarted = true;
    client->send->close();
    if (conn.writing) {
      for (std::size_t i = conn.next + 1; i < conn.batch.size(); ++i) conn.batch[i].data.reset();
    }
    conn.ws.async_close(code, [client](beast::error_code) {});
    auto grace = std::make_shared<asio::steady_timer>(conn.ws.get_executor(), conn.limits->closeGrace);
    std::weak_ptr<Client> weak = client;
    grace->async_wait([weak, grace](beast::error_code) {
      if (auto c = weak.lock()) shutSocket(*c->conn);
    });
  }
};

http::UpgradeHandler webSocketRoute(Hub& hub) {
  return [&hub](std::unique_ptr<http::UpgradeRequest> upgrade) {
    auto ex = upgrade->stream.get_executor();
    asio::co_spawn(ex, ClientSession::run(hub, std::move(upgrade)), asio::detached);
  };
}

}  // namespace quorlane::handler
