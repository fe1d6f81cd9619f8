// The WebSocket life of a client: the handshake, the reading loop that runs
// the handlers, and the writer that drains the outgoing queue. After the
// handshake the connection is a plain socket and the frames are our own
// (ws/): reads go into a buffer of the thread's and writes gather every
// queued message into one system call. Everything of one connection runs on
// that connection's executor: its event loop, run by one thread.

#include "handler/ws_session.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "handler/client_conn.hpp"
#include "handler/connection_list.hpp"
#include "handler/hub.hpp"
#include "handler/presence.hpp"
#include "handler/token_bucket.hpp"
#include "http/message.hpp"
#include "http/upgrade.hpp"
#include "util/log.hpp"
#include "ws/close_code.hpp"
#include "ws/handshake.hpp"

namespace quorlane::handler {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// One read takes at most this much; the buffer belongs to the thread, so an
// idle connection holds none.
constexpr std::size_t kReadChunk = 16 * 1024;
// Writer vectors that grew for a burst are given back afterwards.
constexpr std::size_t kKeepBatch = 64;

char* threadReadBuffer() {
  thread_local std::vector<char> buffer(kReadChunk);
  return buffer.data();
}

std::int64_t nowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

std::int64_t ticksOf(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count();
}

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
  if (!ws::isValidClientKey(req[bhttp::field::sec_websocket_key])) {
    return "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded "
           "value of 16-byte in length";
  }
  return {};
}

}  // namespace

Client::Conn::Conn(tcp::socket s, const ConnectionLimits& l)
    : socket(std::move(s)),
      reader(ws::FrameReader::Limits{l.maxTextMessageBytes, l.maxVoiceFrameBytes}),
      lastHeard(nowTicks()),
      limits(&l) {}

Client::Conn::~Conn() {
  if (list) list->remove(*this);
}

class ClientSession {
 public:
  static asio::awaitable<void> run(Hub& hub, std::shared_ptr<ConnectionList> list,
                                   std::unique_ptr<http::UpgradeRequest> up) {
    auto problem = handshakeProblem(up->request);
    if (!problem.empty()) {
      co_await refuse(up->stream, up->request, problem);
      spdlog::info("Upgrade: {}", problem);
      co_return;
    }
    const ConnectionLimits& limits = hub.connectionLimits;
    std::string response = ws::switchingProtocolsResponse(up->request[bhttp::field::sec_websocket_key]);
    // Frames the client sent right behind its request, already read.
    auto early = up->buffer.cdata();
    std::string unread(static_cast<const char*>(early.data()), early.size());
    beast::error_code ec;
    tcp::socket socket = up->stream.release_socket();
    socket.non_blocking(true, ec);
    if (ec) {
      spdlog::info("Upgrade: {}", ec.message());
      co_return;
    }
    auto conn = std::make_unique<Client::Conn>(std::move(socket), limits);
    conn->slot = std::move(up->slot);
    conn->unread = std::move(unread);
    conn->control = std::move(response);
    // The handshake request and the HTTP reader's buffer are not needed for
    // the rest of the connection's life; at tens of thousands of idle
    // connections they would be a good part of the memory.
    up.reset();
    auto client = std::make_shared<Client>(generateClientID(), limits.sendBudgetBytes);
    client->conn = std::move(conn);
    Client::Conn& c = *client->conn;
    c.owner = client.get();
    c.list = std::move(list);
    c.list->add(c);
    auto ex = c.socket.get_executor();
    std::weak_ptr<Client> weak = client;
    client->send->setWaker([weak, ex] {
      asio::post(ex, [weak] {
        if (auto c = weak.lock()) startWriting(c);
      });
    });
    // The switching-protocols response goes out first, ahead of anything
    // the hub queues.
    startWriting(client);
    hub.addClient(client);
    spdlog::info("Connected: {}", client->id);
    // The reading loop runs as a coroutine of its own, so that this one's
    // frame, with everything the handshake needed, is not held for the
    // connection's whole life.
    asio::co_spawn(ex, readLoop(hub, std::move(client)), asio::detached);
  }

  // Run on the client's executor by the keep-alive sweep: a connection quiet
  // for half the idle time-out is pinged (any client answers by itself), one
  // quiet for all of it is dropped as lost.
  static void keepAlive(const std::shared_ptr<Client>& client, std::int64_t now) {
    auto& conn = *client->conn;
    if (!conn.socket.is_open()) return;
    const std::int64_t idle = ticksOf(conn.limits->idleTimeout);
    const std::int64_t quiet = now - conn.lastHeard.load(std::memory_order_relaxed);
    if (quiet >= idle) {
      shutSocket(conn);
    } else if (quiet >= idle / 2 && !conn.pinged && !conn.closeStarted) {
      conn.pinged = true;
      ws::appendFrame(conn.control, ws::Opcode::Ping, {});
      startWriting(client);
    }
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
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.close();
  }

  static asio::awaitable<void> readLoop(Hub& hub, std::shared_ptr<Client> client) {
    auto& conn = *client->conn;
    const ConnectionLimits& limits = *conn.limits;
    auto now = TokenBucket::Clock::now();
    TokenBucket texts(limits.messageRate, limits.messageBurst, now);
    TokenBucket voice(limits.voiceRate, limits.voiceBurst, now);
    // After a read that did not fill the buffer the socket is most likely
    // empty: wait for it before reading again rather than read nothing.
    bool waitFirst = false;
    bool ended = false;
    while (!ended) {
      std::string held;
      std::string_view input;
      if (!conn.unread.empty()) {
        held.swap(conn.unread);
        input = held;
      } else {
        beast::error_code ec;
        if (waitFirst) {
          co_await conn.socket.async_wait(tcp::socket::wait_read,
                                          asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
        }
        char* buffer = threadReadBuffer();
        const std::size_t n = conn.socket.read_some(asio::buffer(buffer, kReadChunk), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          waitFirst = true;
          continue;
        }
        if (ec) break;
        waitFirst = n < kReadChunk;
        conn.lastHeard.store(nowTicks(), std::memory_order_relaxed);
        conn.pinged = false;
        input = std::string_view(buffer, n);
      }
      while (!input.empty() && !ended) {
        ws::Event event = conn.reader.next(input);
        switch (event.kind) {
          case ws::EventKind::NeedMore:
          case ws::EventKind::Pong:
            break;
          case ws::EventKind::Ping:
            // Only the latest ping is answered: a peer that pings without
            // reading would otherwise pile up pongs behind a blocked write.
            if (!conn.closeStarted) {
              conn.pongPayload = std::move(event.payload);
              conn.pongDue = true;
              startWriting(client);
            }
            break;
          case ws::EventKind::Close:
            answerClose(client, event.closeCode, event.payload);
            ended = true;
            break;
          case ws::EventKind::Error:
            // The reader takes nothing more. The loop still reads, and drops,
            // until the peer goes or the grace period ends: shutting a
            // socket with bytes unread would reset the connection and lose
            // the close frame on its way to the peer.
            closeWith(client, event.closeCode);
            break;
          case ws::EventKind::Text:
          case ws::EventKind::Binary: {
            const bool binary = event.kind == ws::EventKind::Binary;
            TokenBucket& bucket = binary ? voice : texts;
            if (conn.closing) {
              // Messages that arrive while the server closes are not handled.
            } else if (!bucket.take(TokenBucket::Clock::now())) {
              // Over the rate: dropped unhandled. A client that keeps at it is
              // flooding, not bursting.
              if (bucket.refusedSinceFull() > limits.overflowLimit) {
                spdlog::info("Message rate exceeded: {}", client->id);
                closeWith(client, ws::kClosePolicyViolation);
              }
            } else if (binary) {
              hub.relayAudio(client, event.payload);
            } else {
              // The thread's buffer is not ours across a suspension: keep
              // the frames behind this one for the next round.
              if (!input.empty()) {
                conn.unread.assign(input);
                input = {};
              }
              co_await hub.handleMessage(client, event.payload);
            }
            break;
          }
        }
      }
    }
    clientGone(hub, client);
    closeConnection(client);
  }

  // Run on the client's executor: by the queue's waker, after each write, and
  // whenever a control frame is queued.
  static void startWriting(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    if (conn.writing) {
      // The queue wakes a busy writer only when it overflowed.
      if (!conn.closing && client->send->overflowed()) overflowed(client);
      return;
    }
    if (!conn.closing && !client->send->drain(conn.batch)) {
      if (client->send->overflowed()) {
        overflowed(client);
        return;
      }
      if (client->send->closed()) {
        closeConnection(client);
        return;
      }
    }
    takePendingPong(conn);
    if (conn.control.empty() && conn.batch.empty()) {
      if (conn.shutWhenWritten) {
        shutSocket(conn);
      } else if (conn.closeStarted && conn.reader.finished()) {
        // The close frame is out after a fault of the peer's, and the reader
        // understands nothing more, not even the peer's own close frame:
        // the end of our stream tells the peer to go, and the reading loop
        // ends when it has.
        beast::error_code ec;
        conn.socket.shutdown(tcp::socket::shutdown_send, ec);
      }
      return;
    }
    conn.controlInFlight.clear();
    conn.controlInFlight.swap(conn.control);
    conn.headers.clear();
    conn.buffers.clear();
    // The buffers point into the headers: no reallocation once filled.
    conn.headers.reserve(conn.batch.size());
    conn.buffers.reserve(1 + 2 * conn.batch.size());
    if (!conn.controlInFlight.empty()) conn.buffers.push_back(asio::buffer(conn.controlInFlight));
    for (const auto& msg : conn.batch) {
      conn.headers.push_back(
          ws::frameHeader(msg.binary ? ws::Opcode::Binary : ws::Opcode::Text, msg.data->size()));
      const auto header = conn.headers.back().view();
      conn.buffers.push_back(asio::buffer(header.data(), header.size()));
      conn.buffers.push_back(asio::buffer(*msg.data));
    }
    conn.nextBuffer = 0;
    conn.writing = true;
    writeSome(client);
  }

  static void takePendingPong(Client::Conn& conn) {
    if (!conn.pongDue) return;
    ws::appendPongFrame(conn.control, conn.pongPayload);
    conn.pongDue = false;
    std::string().swap(conn.pongPayload);
  }

  // Writes what the socket takes now; waits for room when it takes no more.
  static void writeSome(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    while (conn.nextBuffer < conn.buffers.size()) {
      beast::error_code ec;
      std::span<const asio::const_buffer> rest(conn.buffers.data() + conn.nextBuffer,
                                               conn.buffers.size() - conn.nextBuffer);
      std::size_t n = conn.socket.write_some(rest, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        conn.socket.async_wait(tcp::socket::wait_write, [client](beast::error_code ec) {
          if (ec) {
            finishWrite(client, false);
          } else {
            writeSome(client);
          }
        });
        return;
      }
      if (ec) {
        finishWrite(client, false);
        return;
      }
      while (n > 0) {
        auto& front = conn.buffers[conn.nextBuffer];
        if (n < front.size()) {
          front += n;
          n = 0;
        } else {
          n -= front.size();
          ++conn.nextBuffer;
        }
      }
    }
    finishWrite(client, true);
  }

  static void finishWrite(const std::shared_ptr<Client>& client, bool ok) {
    auto& conn = *client->conn;
    for (const auto& msg : conn.batch) client->send->written(msg);
    conn.batch.clear();
    conn.writing = false;
    if (conn.batch.capacity() > kKeepBatch) {
      conn.batch.shrink_to_fit();
      conn.headers.shrink_to_fit();
      conn.buffers.shrink_to_fit();
    }
    if (!ok) {
      // The reading loop sees the broken connection and removes the client.
      conn.closing = true;
      shutSocket(conn);
      return;
    }
    startWriting(client);
  }

  // The reading loop has ended, or the hub closed the queue: whatever the
  // writer holds (a close frame, say) goes out, then the socket is shut.
  // A peer that does not read gets the grace period, no more.
  static void closeConnection(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    conn.closing = true;
    conn.shutWhenWritten = true;
    if (!conn.writing) startWriting(client);
    if (conn.writing) armGrace(client);
  }

  // Closing the socket ends any pending wait, which ends the reading loop
  // and so triggers the removal.
  static void shutSocket(Client::Conn& conn) {
    if (!conn.socket.is_open()) return;
    beast::error_code ec;
    conn.socket.shutdown(tcp::socket::shutdown_both, ec);
    conn.socket.close(ec);
  }

  static void overflowed(const std::shared_ptr<Client>& client) {
    spdlog::info("Send budget exceeded: {}", client->id);
    closeWith(client, ws::kClosePolicyViolation);
  }

  // The server ends the connection with a close code. Nothing more is
  // written but the close frame, which follows the write in flight, if any;
  // what was queued is dropped now. The reading loop then ends as for any
  // lost connection (the peer answers the close, or goes), and the client is
  // removed. After the grace period the socket is shut regardless.
  static void closeWith(const std::shared_ptr<Client>& client, std::uint16_t code) {
    if (client->conn->closing) return;
    queueCloseFrame(client, code, {});
    armGrace(client);
    startWriting(client);
  }

  // The peer's close frame: answered with the same code and reason, unless
  // the server's own close frame already went (then this completes it).
  static void answerClose(const std::shared_ptr<Client>& client, std::uint16_t code,
                          std::string_view reason) {
    if (client->conn->closeStarted) return;
    queueCloseFrame(client, code, reason);
  }

  // The close frame is the last thing written: the queue takes nothing
  // more, and only a pong already owed goes ahead of it.
  static void queueCloseFrame(const std::shared_ptr<Client>& client, std::uint16_t code,
                              std::string_view reason) {
    auto& conn = *client->conn;
    conn.closing = true;
    conn.closeStarted = true;
    client->send->close();
    takePendingPong(conn);
    ws::appendCloseFrame(conn.control, code, reason);
  }

  static void armGrace(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    auto grace = std::make_shared<asio::steady_timer>(conn.socket.get_executor(), conn.limits->closeGrace);
    std::weak_ptr<Client> weak = client;
    grace->async_wait([weak, grace](beast::error_code) {
      if (auto c = weak.lock()) shutSocket(*c->conn);
    });
  }
};

// One timer for every connection's keep-alive: a connection records when it
// last heard a byte, and the sweep looks at the quiet ones now and then.
struct WebSocketEndpoint::Sweep {
  Sweep(asio::io_context& io, std::chrono::milliseconds idle)
      : timer(io), idleTimeout(idle), period(std::max(std::chrono::milliseconds(10), idle / 20)) {}

  static void arm(const std::shared_ptr<Sweep>& sweep) {
    sweep->timer.expires_after(sweep->period);
    std::weak_ptr<Sweep> weak = sweep;
    sweep->timer.async_wait([weak](beast::error_code ec) {
      auto s = weak.lock();
      if (ec || !s) return;
      s->run();
      arm(s);
    });
  }

  void run() const {
    const std::int64_t now = nowTicks();
    for (auto& client : list->quietSince(now - ticksOf(idleTimeout) / 2)) {
      auto ex = client->conn->socket.get_executor();
      asio::post(ex, [client = std::move(client), now] { ClientSession::keepAlive(client, now); });
    }
  }

  asio::steady_timer timer;
  std::shared_ptr<ConnectionList> list = std::make_shared<ConnectionList>();
  const std::chrono::milliseconds idleTimeout;
  const std::chrono::milliseconds period;
};

WebSocketEndpoint::WebSocketEndpoint(Hub& hub)
    : hub_(hub), sweep_(std::make_shared<Sweep>(hub.io, hub.connectionLimits.idleTimeout)) {
  if (hub.connectionLimits.idleTimeout.count() > 0) Sweep::arm(sweep_);
}

WebSocketEndpoint::~WebSocketEndpoint() { sweep_->timer.cancel(); }

http::UpgradeHandler WebSocketEndpoint::route() {
  return [&hub = hub_, list = sweep_->list](std::unique_ptr<http::UpgradeRequest> upgrade) {
    auto ex = upgrade->stream.get_executor();
    asio::co_spawn(ex, ClientSession::run(hub, list, std::move(upgrade)), asio::detached);
  };
}

std::size_t WebSocketEndpoint::openConnections() const { return sweep_->list->size(); }

}  // namespace quorlane::handler
