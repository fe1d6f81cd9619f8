// The WebSocket life of a client once its handshake checks out
// (ws_handshake.hpp): the reading loop that runs the handlers, and the
// writer that drains the outgoing queue. After the handshake the connection
// is a plain non-blocking socket in its loop's poller (poller.hpp), and the
// frames are our own (ws/): reads go into a buffer of the thread's and
// writes gather every queued message into one system call
// (write_batch.hpp). Everything of one connection runs on that
// connection's event loop, run by one thread, until the connection moves to
// another loop.

#include "handler/ws_session.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "handler/client_conn.hpp"
#include "handler/connection_list.hpp"
#include "handler/hub.hpp"
#include "handler/poller.hpp"
#include "handler/presence.hpp"
#include "handler/write_batch.hpp"
#include "handler/ws_handshake.hpp"
#include "http/upgrade.hpp"
#include "metrics/counters.hpp"
#include "metrics/message_types.hpp"
#include "util/log.hpp"
#include "util/owner_check.hpp"
#include "util/token_bucket.hpp"
#include "ws/close_code.hpp"
#include "ws/frame_writer.hpp"

namespace quorlane::handler {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// One read takes at most this much; the buffer belongs to the thread, so an
// idle connection holds none.
constexpr std::size_t kReadChunk = 16 * 1024;

// Full reads of one connection in one turn: a connection with a flood of
// input then comes back after the others, not before.
constexpr int kReadsPerTurn = 4;

// The audio one write takes at most (at least one frame): text queued
// after a write has started waits behind no more voice than this.
constexpr std::size_t kAudioPerWrite = 64 * 1024;

// Bytes the kernel may hold for a connection that it has not yet sent:
// past them the socket takes no more, and the rest waits in the queue,
// where text goes ahead of audio. Left to itself the kernel's send buffer
// grows to megabytes, and whatever sits in it is seconds of a slow link
// that no later message can jump. What is in flight is not counted, so a
// fast link's throughput is not held back.
constexpr int kUnsentLowWater = 16 * 1024;

bool keepKernelQueueShort(int fd) {
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLowWater, sizeof kUnsentLowWater) == 0;
}

bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// What an edge says for each side of the socket; an error or a hang-up
// wakes both, which then learn it from their own call.
constexpr std::uint32_t kReadEdge = EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP;
constexpr std::uint32_t kWriteEdge = EPOLLOUT | EPOLLERR | EPOLLHUP;

char* threadReadBuffer() {
  thread_local std::vector<char> buffer(kReadChunk);
  return buffer.data();
}

// The client whose input this thread is handling right now, if any: its
// own replies need no round through the loop's queue.
thread_local const Client* handlingFor = nullptr;

struct HandlingInput {
  explicit HandlingInput(const Client* c) { handlingFor = c; }
  ~HandlingInput() { handlingFor = nullptr; }
  HandlingInput(const HandlingInput&) = delete;
  HandlingInput& operator=(const HandlingInput&) = delete;
};

// The executor of the loop that owns a connection accepted by the HTTP
// server; none when it was not accepted on an event loop.
std::optional<asio::io_context::executor_type> loopOf(const asio::any_io_executor& ex) {
  const auto* loop = ex.target<asio::io_context::executor_type>();
  if (loop == nullptr) return std::nullopt;
  return *loop;
}

// The rates every connection is held to; the buckets keep only their own
// tokens.
util::RateLimit textLimit(const ConnectionLimits& l) { return {l.messageRate, l.messageBurst}; }
util::RateLimit voiceLimit(const ConnectionLimits& l) { return {l.voiceRate, l.voiceBurst}; }

}  // namespace

Client::Conn::Conn(int socket, asio::io_context& l, ConnectionListPtr in)
    : fd(socket),
      loop(&l),
      reader(ws::FrameReader::Limits{in->hub.connectionLimits.maxTextMessageBytes,
                                     in->hub.connectionLimits.maxVoiceFrameBytes}),
      texts(textLimit(in->hub.connectionLimits), util::TokenBucket::Clock::now()),
      voice(voiceLimit(in->hub.connectionLimits), util::TokenBucket::Clock::now()),
      lastHeard(nowTicks()),
      list(std::move(in)) {
  metrics::add(metrics::Event::ConnectionOpened);
}

Hub& Client::Conn::hub() const { return list->hub; }

Client::Conn::Rare::Rare() = default;
Client::Conn::Rare::~Rare() = default;

bool Client::Conn::Rare::empty() const {
  return unread.empty() && !pending && control.empty() && !pongPayload && moveTo == nullptr;
}

Client::Conn::~Conn() {
  // The registration holds the client while it is in a poller, so none is
  // left here.
  if (fd >= 0) ::close(fd);
  slot.stopWaiting(*this);
  if (listed) list->remove(*this);
  metrics::add(metrics::Event::ConnectionClosed);
}

// Reading and writing are callbacks of the loop's poller rather than a
// coroutine: a connection waiting for its next message then holds nothing
// but its place in the poller, not a coroutine stack. Only a handler that
// has to wait (for the account store) runs as a coroutine, and the reading
// goes on when it has finished.
class ClientSession {
 public:
  static asio::awaitable<void> run(ConnectionListPtr list, std::unique_ptr<http::UpgradeRequest> up) {
    auto problem = handshakeProblem(*up);
    if (!problem.empty()) {
      co_await refuseHandshake(*up, problem);
      spdlog::info("Upgrade: {}", problem);
      co_return;
    }
    const auto loop = loopOf(up->stream.get_executor());
    if (!loop) {
      spdlog::error("Upgrade: the connection is not on an event loop");
      co_return;
    }
    std::string response = handshakeResponse(*up);
    // Frames the client sent right behind its request, already read.
    auto early = up->buffer.cdata();
    std::string unread(static_cast<const char*>(early.data()), early.size());
    // The socket leaves Beast's stream and Asio altogether: from now on the
    // loop's poller serves it.
    boost::system::error_code ec;
    tcp::socket released = up->stream.release_socket();
    const int fd = released.release(ec);
    if (ec) {
      spdlog::info("Upgrade: {}", ec.message());
      co_return;
    }
    Hub& hub = list->hub;
    auto conn = std::make_unique<Client::Conn>(fd, loop->context(), list);
    if (!makeNonBlocking(fd)) {
      spdlog::info("Upgrade: O_NONBLOCK: {}", std::strerror(errno));
      co_return;
    }
    // Without it the connection still works, only with longer waits on a
    // slow link; not worth refusing a player for.
    if (!keepKernelQueueShort(fd)) spdlog::debug("Upgrade: TCP_NOTSENT_LOWAT: {}", std::strerror(errno));
    conn->slot = std::move(up->slot);
    if (!unread.empty()) conn->rareState().unread = std::move(unread);
    // The switching-protocols response goes out first, ahead of anything
    // the hub queues. A new socket takes it at once, so it is written here,
    // without being kept for the writer: at a burst of handshakes, a block
    // made and let go between each connection's lasting ones would leave a
    // hole beside every connection.
    if (!sendResponse(*conn, std::move(response))) {
      spdlog::info("Upgrade: {}", std::strerror(errno));
      co_return;
    }
    // The handshake request and the HTTP reader's buffer are not needed for
    // the rest of the connection's life; at tens of thousands of idle
    // connections they would be a good part of the memory.
    up.reset();
    auto client = std::make_shared<Client>(generateClientID(), hub.connectionLimits.sendBudgetBytes,
                                           hub.connectionLimits.voiceQueueBytes);
    client->conn = std::move(conn);
    Client::Conn& c = *client->conn;
    c.owner = client.get();
    c.registration.ready = &ClientSession::ready;
    c.registration.owner = client;
    if (!Poller::of(loop->context()).add(c.fd, c.registration)) {
      spdlog::info("Upgrade: epoll: {}", std::strerror(errno));
      c.registration.owner.reset();
      co_return;
    }
    c.list->add(c);
    c.listed = true;
    c.slot.startWaiting(c, http::Waiting::FirstMessage);
    client->send->setWaker(client, &ClientSession::wake);
    hub.addClient(client);
    spdlog::info("Connected: {}", client->id);
    // Reading starts once this coroutine, with everything the handshake
    // needed, is gone.
    onConnLoop(std::move(client), &ClientSession::readOn);
  }

  // False when the socket has failed. What it cannot take at once waits
  // for room as any write does.
  static bool sendResponse(Client::Conn& conn, std::string response) {
    WriteBatch& batch = threadBatch();
    batch.control = std::move(response);
    batch.build();
    const WriteOutcome outcome = writeOut(conn.fd, batch);
    if (outcome == WriteOutcome::Blocked) {
      WriteBatch& waiting = *(conn.rareState().pending = std::make_unique<WriteBatch>(std::move(batch)));
      batch = WriteBatch();
      waiting.build();
      return true;
    }
    batch.clear();
    return outcome == WriteOutcome::Done;
  }

  // The client's own loop: once the input being handled is done, and the
  // writer holds nothing, the connection goes to `target`.
  static void requestMove(const std::shared_ptr<Client>& client, asio::io_context& target) {
    QUORLANE_ASSERT_ON(client->conn->executor());
    auto& conn = *client->conn;
    if (conn.closing) return;
    if (&target == conn.loop.load(std::memory_order_relaxed)) {
      if (conn.rare) conn.rare->moveTo = nullptr;
      conn.settle();
      return;
    }
    conn.rareState().moveTo = &target;
    // No input is being handled: the reading takes a turn to go.
    if (conn.reading == Client::Conn::Reading::Waiting && conn.pending() == nullptr) {
      conn.reading = Client::Conn::Reading::Queued;
      onConnLoop(client, &ClientSession::readOn);
    }
  }

  // Run on the client's loop by the keep-alive sweep: a connection quiet
  // for half the idle time-out is pinged (any client answers by itself), one
  // quiet for all of it is dropped as lost.
  static void keepAlive(const std::shared_ptr<Client>& client, std::int64_t now) {
    QUORLANE_ASSERT_ON(client->conn->executor());
    auto& conn = *client->conn;
    if (conn.fd < 0) return;
    const std::int64_t idle = ticksOf(conn.hub().connectionLimits.idleTimeout);
    const std::int64_t quiet = now - conn.lastHeard.load(std::memory_order_relaxed);
    if (quiet >= idle) {
      shutSocket(client);
    } else if (quiet >= idle / 2 && !conn.pinged && !conn.closeStarted) {
      conn.pinged = true;
      ws::appendFrame(conn.rareState().control, ws::Opcode::Ping, {});
      startWriting(client);
    }
  }

 private:
  // The queue's waker, from whichever thread pushed: the writer runs on the
  // client's loop.
  static void wake(const std::shared_ptr<void>& target) {
    if (target.get() == handlingFor) {
      // A reply to what the client just sent: written as soon as the input
      // is handled, in the same write as any other replies to it.
      static_cast<Client*>(target.get())->conn->writeAfterInput = true;
      return;
    }
    auto client = std::static_pointer_cast<Client>(target);
    if (!client->conn->executor().running_in_this_thread()) metrics::add(metrics::Event::CrossLoopWake);
    onConnLoop(std::move(client), &ClientSession::startWriting);
  }

  // The poller's callback: an edge of the socket. The writer goes first, so
  // that the replies to the input this edge brings follow what was waiting.
  static void ready(std::shared_ptr<void> owner, std::uint32_t events) {
    const auto client = std::static_pointer_cast<Client>(std::move(owner));
    QUORLANE_ASSERT_ON(client->conn->executor());
    auto& conn = *client->conn;
    if (conn.pending() != nullptr && (events & kWriteEdge) != 0) writeOn(client);
    if ((events & kReadEdge) != 0) {
      conn.waitFirst = false;
      if ((events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0) conn.peerDone = true;
      if (conn.reading == Client::Conn::Reading::Waiting) readOn(client);
    }
  }

  // Reads and handles what the client sent until the socket has nothing
  // more (then waits for it), a handler has to wait, or the connection ends.
  // Safe to call at any time: a reading that is paused for a handler's task
  // or has ended stays so.
  static void readOn(const std::shared_ptr<Client>& client) {
    using State = Client::Conn::Reading;
    QUORLANE_ASSERT_ON(client->conn->executor());
    auto& conn = *client->conn;
    if (conn.reading == State::Paused || conn.reading == State::Ended) return;
    conn.reading = State::Busy;
    int reads = 0;
    for (;;) {
      if (conn.moveTo() != nullptr && moveNow(client)) return;
      std::string held;
      std::string_view input;
      if (conn.rare && !conn.rare->unread.empty()) {
        held.swap(conn.rare->unread);
        conn.settle();
        input = held;
      } else {
        if (conn.fd < 0) {
          // Shut while the input was handled: no edge will come.
          endReading(client);
          return;
        }
        if (conn.waitFirst) {
          conn.waitFirst = false;
          conn.reading = State::Waiting;
          return;
        }
        if (reads == kReadsPerTurn) {
          // The socket has more: the rest after the loop's other work.
          conn.reading = State::Queued;
          onConnLoop(client, &ClientSession::readOn);
          return;
        }
        ++reads;
        char* buffer = threadReadBuffer();
        const ssize_t got = ::recv(conn.fd, buffer, kReadChunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          // Nothing more until the next edge, which costs no call to ask for.
          conn.reading = State::Waiting;
          return;
        }
        if (got <= 0) {
          endReading(client);
          return;
        }
        const auto n = static_cast<std::size_t>(got);
        metrics::add(metrics::Event::BytesReceived, n);
        conn.waitFirst = n < kReadChunk && !conn.peerDone;
        conn.lastHeard.store(nowTicks(), std::memory_order_relaxed);
        conn.pinged = false;
        input = std::string_view(buffer, n);
      }
      Reading reading = Reading::On;
      {
        HandlingInput handling(client.get());
        reading = handleInput(client, input);
      }
      if (conn.writeAfterInput) {
        conn.writeAfterInput = false;
        startWriting(client);
      }
      switch (reading) {
        case Reading::On:
          break;
        case Reading::Paused:
          return;
        case Reading::Ended:
          endReading(client);
          return;
      }
    }
  }

  // Goes to the loop asked for, if nothing holds the connection here: true
  // when it has gone (then nothing here touches it any more).
  static bool moveNow(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    // A write waiting for room finishes here first; the reading goes on
    // meanwhile, and the writer comes back when it is done.
    if (conn.pending() != nullptr) return false;
    asio::io_context* target = std::exchange(conn.rare->moveTo, nullptr);
    conn.settle();
    // A connection that is closing ends where it is.
    if (conn.closing) return false;
    if (conn.registration.poller != nullptr) {
      // The client is held by the caller: this is not its last owner.
      const auto held = conn.registration.poller->remove(conn.fd, conn.registration);
    }
    conn.reading = Client::Conn::Reading::Queued;
    // From here on everything posted for the connection goes to the new
    // loop, and whatever was posted to this one follows it there.
    conn.loop.store(target, std::memory_order_release);
    metrics::add(metrics::Event::ConnectionMoved);
    asio::post(*target, [client, target] {
      // Moved on before it got here: the later arrival adds it.
      if (client->conn->loop.load(std::memory_order_acquire) == target) arrive(client);
    });
    return true;
  }

  // On the connection's new loop, after a move.
  static void arrive(const std::shared_ptr<Client>& client) {
    QUORLANE_ASSERT_ON(client->conn->executor());
    auto& conn = *client->conn;
    // Shut meanwhile: nothing to add, and the reading learns it.
    if (conn.fd >= 0) {
      conn.registration.owner = client;
      if (!Poller::of(conn.executor().context()).add(conn.fd, conn.registration)) {
        spdlog::error("Move: epoll: {}: {}", client->id, std::strerror(errno));
        conn.registration.owner.reset();
        shutSocket(client);
      }
    }
    readOn(client);
  }

  // The reading has ended (the peer went, or closed): the client leaves,
  // and whatever the writer holds goes out before the socket is shut.
  static void endReading(const std::shared_ptr<Client>& client) {
    client->conn->reading = Client::Conn::Reading::Ended;
    clientGone(client->conn->hub(), client);
    closeConnection(client);
  }

  enum class Reading { On, Paused, Ended };

  // Hands the frames in `input` to the reader and their messages to the
  // hub, in order.
  static Reading handleInput(const std::shared_ptr<Client>& client, std::string_view input) {
    auto& conn = *client->conn;
    Hub& hub = conn.hub();
    while (!input.empty()) {
      ws::Event event = conn.reader.next(input);
      switch (event.kind) {
        case ws::EventKind::NeedMore:
        case ws::EventKind::Pong:
          break;
        case ws::EventKind::Ping:
          // Only the latest ping is answered: a peer that pings without
          // reading would otherwise pile up pongs behind a blocked write.
          if (!conn.closeStarted) {
            conn.rareState().pongPayload = std::make_unique<std::string>(std::move(event.payload));
            startWriting(client);
          }
          break;
        case ws::EventKind::Close:
          answerClose(client, event.closeCode, event.payload);
          return Reading::Ended;
        case ws::EventKind::Error:
          // The reader takes nothing more. Reading goes on, dropping what
          // comes, until the peer goes or the grace period ends: shutting a
          // socket with bytes unread would reset the connection and lose
          // the close frame on its way to the peer.
          closeWith(client, event.closeCode);
          break;
        case ws::EventKind::Text:
        case ws::EventKind::Binary: {
          const bool binary = event.kind == ws::EventKind::Binary;
          if (binary) metrics::add(metrics::Event::VoiceFrameReceived);
          if (!conn.spoke) {
            conn.spoke = true;
            conn.slot.stopWaiting(conn);
          }
          util::TokenBucket& bucket = binary ? conn.voice : conn.texts;
          const util::RateLimit limit =
              binary ? voiceLimit(hub.connectionLimits) : textLimit(hub.connectionLimits);
          if (conn.closing) {
            // Messages that arrive while the server closes are not handled.
          } else if (!bucket.take(limit, util::TokenBucket::Clock::now())) {
            // Over the rate: dropped unhandled. A client that keeps at it is
            // flooding, not bursting.
            metrics::add(binary ? metrics::Event::VoiceRateLimited : metrics::Event::TextRateLimited);
            if (bucket.refusedSinceFull() > hub.connectionLimits.overflowLimit) {
              spdlog::info("Message rate exceeded: {}", client->id);
              closeWith(client, ws::kClosePolicyViolation);
            }
          } else if (binary) {
            hub.relayAudio(client, event.payload);
          } else if (handleText(client, event.payload, input) == Reading::Paused) {
            return Reading::Paused;
          }
          break;
        }
      }
    }
    return Reading::On;
  }

  // One text message. A handler that has to wait runs on as a task, with
  // the frames behind this one kept until it has finished.
  static Reading handleText(const std::shared_ptr<Client>& client, std::string_view text,
                            std::string_view behind) {
    auto& conn = *client->conn;
    std::optional<Task<void>> waiting;
    try {
      waiting = conn.hub().handleMessage(client, text);
    } catch (const std::exception& e) {
      // A fault of ours, not of the client's: this client goes, the others
      // are served on.
      spdlog::error("Handler failed: {}: {}", client->id, e.what());
      closeWith(client, ws::kCloseInternalError);
      return Reading::On;
    }
    if (!waiting) return Reading::On;
    // The input may be the thread's read buffer, which is not ours across
    // the wait.
    if (!behind.empty()) conn.rareState().unread.assign(behind);
    // The connection does not move while the task runs, so its loop is the
    // task's to the end.
    conn.reading = Client::Conn::Reading::Paused;
    auto ex = conn.executor();
    asio::co_spawn(ex, std::move(*waiting), [client, ex](std::exception_ptr failure) {
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          spdlog::error("Handler failed: {}: {}", client->id, e.what());
        } catch (...) {
          spdlog::error("Handler failed: {}", client->id);
        }
        closeWith(client, ws::kCloseInternalError);
      }
      // Posted, so that a task that finished at once does not nest readings.
      asio::post(ex, [client] {
        auto& conn = *client->conn;
        if (conn.reading == Client::Conn::Reading::Paused) conn.reading = Client::Conn::Reading::Queued;
        readOn(client);
      });
    });
    return Reading::Paused;
  }

  // Run on the client's loop: by the queue's waker, after each write, and
  // whenever a control frame is queued.
  static void startWriting(const std::shared_ptr<Client>& client) {
    QUORLANE_ASSERT_ON(client->conn->executor());
    auto& conn = *client->conn;
    if (conn.pending() != nullptr) {
      // The queue wakes a busy writer only when it overflowed.
      if (!conn.closing && client->send->overflowed()) overflowed(client);
      return;
    }
    WriteBatch& batch = threadBatch();
    while (gather(client, batch)) {
      const WriteOutcome outcome = writeOut(conn.fd, batch);
      if (outcome == WriteOutcome::Blocked) {
        // The rest waits for room, and the socket's next output edge, in a
        // batch of the connection's own. The headers keep their place when
        // their vector moves; the control frames may not, so the buffers
        // are pointed afresh.
        WriteBatch& waiting = *(conn.rareState().pending = std::make_unique<WriteBatch>(std::move(batch)));
        batch = WriteBatch();
        waiting.build();
        return;
      }
      release(client, batch, outcome);
      if (outcome == WriteOutcome::Failed) {
        writeFailed(client);
        break;
      }
    }
    conn.settle();
  }

  // Fills the batch with what is to be written; false when there is
  // nothing (then does what an empty queue calls for).
  static bool gather(const std::shared_ptr<Client>& client, WriteBatch& batch) {
    auto& conn = *client->conn;
    if (!conn.closing && !client->send->drain(batch.messages, kAudioPerWrite)) {
      if (client->send->overflowed()) {
        overflowed(client);
        return false;
      }
      if (client->send->closed()) {
        closeConnection(client);
        return false;
      }
      if (client->send->sealed() && client->ended()) {
        // The hub ended the client and its last words are out.
        queueCloseFrame(client, client->endCode(), {});
        armGrace(client);
      }
    }
    takePendingPong(conn);
    if (!conn.hasControl() && batch.messages.empty()) {
      if (conn.shutWhenWritten) {
        shutSocket(client);
      } else if (conn.closeStarted && conn.reader.finished()) {
        // The close frame is out after a fault of the peer's, and the reader
        // understands nothing more, not even the peer's own close frame:
        // the end of our stream tells the peer to go, and the reading ends
        // when it has.
        if (conn.fd >= 0) ::shutdown(conn.fd, SHUT_WR);
      }
      return false;
    }
    // The connection keeps no buffer of its own between writes.
    if (conn.rare) batch.control = std::exchange(conn.rare->control, std::string());
    batch.build();
    return true;
  }

  // The socket has room again (or has failed): the waiting batch goes on.
  static void writeOn(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    const WriteOutcome outcome = writeOut(conn.fd, *conn.pending());
    if (outcome == WriteOutcome::Blocked) return;
    release(client, *conn.pending(), outcome);
    conn.rare->pending.reset();
    conn.settle();
    if (outcome == WriteOutcome::Failed) {
      writeFailed(client);
      return;
    }
    startWriting(client);
    // A move that waited for the writer may go now.
    if (conn.moveTo() != nullptr && conn.pending() == nullptr &&
        conn.reading == Client::Conn::Reading::Waiting) {
      conn.reading = Client::Conn::Reading::Queued;
      onConnLoop(client, &ClientSession::readOn);
    }
  }

  // The writer is done with the batch: its messages stop counting against
  // the queue's bounds.
  static void release(const std::shared_ptr<Client>& client, WriteBatch& batch, WriteOutcome outcome) {
    for (const auto& msg : batch.messages) {
      if (outcome == WriteOutcome::Done) {
        if (msg.binary) {
          metrics::add(metrics::Event::VoiceFrameSent);
        } else {
          metrics::countSent(metrics::encodedMessageTypeIndex(*msg.data));
        }
      }
      client->send->written(msg);
    }
    batch.clear();
  }

  // The reading sees the broken connection and removes the client.
  static void writeFailed(const std::shared_ptr<Client>& client) {
    client->conn->closing = true;
    shutSocket(client);
  }

  static void takePendingPong(Client::Conn& conn) {
    if (!conn.rare || !conn.rare->pongPayload) return;
    ws::appendPongFrame(conn.rare->control, *conn.rare->pongPayload);
    conn.rare->pongPayload.reset();
  }

  // The reading has ended, or the hub closed the queue: whatever the
  // writer holds (a close frame, say) goes out, then the socket is shut.
  // A peer that does not read gets the grace period, no more.
  static void closeConnection(const std::shared_ptr<Client>& client) {
    QUORLANE_ASSERT_ON(client->conn->executor());
    auto& conn = *client->conn;
    conn.closing = true;
    conn.shutWhenWritten = true;
    if (conn.pending() == nullptr) startWriting(client);
    if (conn.pending() != nullptr) armGrace(client);
  }

  // Closing the socket ends what waits for it, as an edge would: a waiting
  // reading ends, which triggers the removal, and a waiting write fails.
  static void shutSocket(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    if (conn.fd < 0) return;
    std::shared_ptr<void> held;
    if (conn.registration.poller != nullptr)
      held = conn.registration.poller->remove(conn.fd, conn.registration);
    ::shutdown(conn.fd, SHUT_RDWR);
    ::close(conn.fd);
    conn.fd = -1;
    if (conn.reading == Client::Conn::Reading::Waiting || conn.pending() != nullptr) {
      onConnLoop(client, [](const std::shared_ptr<Client>& c) { ready(c, kReadEdge | kWriteEdge); });
    }
  }

  // Made room for a newcomer: a connection that has still said nothing is
  // told to try again later, closed as the server closes any connection.
  static void evicted(const std::shared_ptr<Client>& client) {
    QUORLANE_ASSERT_ON(client->conn->executor());
    auto& conn = *client->conn;
    if (conn.spoke || conn.closing) return;
    metrics::add(metrics::Event::EvictedSilentWebSocket);
    closeWith(client, ws::kCloseTryAgainLater);
  }

  static void overflowed(const std::shared_ptr<Client>& client) {
    spdlog::info("Send budget exceeded: {}", client->id);
    closeWith(client, ws::kClosePolicyViolation);
  }

  friend class WebSocketEndpoint;
  friend struct Client::Conn;

  // The server ends the connection with a close code. Nothing more is
  // written but the close frame, which follows the write in flight, if any;
  // what was queued is dropped now. The reading then ends as for any lost
  // connection (the peer answers the close, or goes), and the client is
  // removed. After the grace period the socket is shut regardless.
  static void closeWith(const std::shared_ptr<Client>& client, std::uint16_t code) {
    QUORLANE_ASSERT_ON(client->conn->executor());
    if (client->conn->closing) return;
    queueCloseFrame(client, code, {});
    armGrace(client);
    startWriting(client);
  }

  // The peer's close frame: answered with the same code and reason, unless
  // the server's own close frame already went (then this completes it).
  // The text queued until now goes ahead of the answer: it holds the
  // replies to what the peer sent before its close frame, often in the
  // same read, and the peer is still reading until our close arrives.
  static void answerClose(const std::shared_ptr<Client>& client, std::uint16_t code,
                          std::string_view reason) {
    auto& conn = *client->conn;
    if (conn.closeStarted) return;
    if (!conn.closing) {
      // Framed into the control bytes, which follow any write in flight:
      // a connection keeps no batch of its own for a moment this rare.
      std::vector<util::OutMessage> last;
      client->send->drain(last);
      for (const auto& msg : last) {
        if (msg.binary) continue;  // voice is no answer
        ws::appendFrame(conn.rareState().control, ws::Opcode::Text, *msg.data);
        metrics::countSent(metrics::encodedMessageTypeIndex(*msg.data));
      }
    }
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
    ws::appendCloseFrame(conn.rareState().control, code, reason);
  }

  static void armGrace(const std::shared_ptr<Client>& client) {
    auto& conn = *client->conn;
    // On the loop the connection closes on: a closing connection moves no
    // more.
    auto grace =
        std::make_shared<asio::steady_timer>(conn.executor(), conn.hub().connectionLimits.closeGrace);
    std::weak_ptr<Client> weak = client;
    grace->async_wait([weak, grace](boost::system::error_code) {
      if (auto c = weak.lock()) shutSocket(c);
    });
  }
};

void Client::Conn::evict(std::uint32_t) {
  // Held weakly on the way: the client may go before it gets there.
  std::weak_ptr<Client> weak = owner->weak_from_this();
  asio::post(*loop.load(std::memory_order_acquire), [weak = std::move(weak)] {
    if (auto client = weak.lock()) onConnLoop(std::move(client), &ClientSession::evicted);
  });
}

void Client::moveToLoop(asio::io_context& target) {
  if (conn) ClientSession::requestMove(shared_from_this(), target);
}

WebSocketEndpoint::WebSocketEndpoint(Hub& hub)
    : sweep_(std::make_shared<KeepAliveSweep>(hub, hub.connectionLimits.idleTimeout,
                                              &ClientSession::keepAlive)) {
  KeepAliveSweep::start(sweep_);
}

WebSocketEndpoint::~WebSocketEndpoint() { sweep_->stop(); }

http::UpgradeHandler WebSocketEndpoint::route() {
  return [list = sweep_->list()](std::unique_ptr<http::UpgradeRequest> upgrade) {
    auto ex = upgrade->stream.get_executor();
    asio::co_spawn(ex, ClientSession::run(list, std::move(upgrade)), asio::detached);
  };
}

std::size_t WebSocketEndpoint::openConnections() const { return sweep_->list()->size(); }

void WebSocketEndpoint::closeAll(std::uint16_t code) {
  // Every connection has heard nothing since the end of time.
  for (auto& client : sweep_->list()->quietSince(std::numeric_limits<std::int64_t>::max())) {
    onConnLoop(std::move(client),
               [code](const std::shared_ptr<Client>& c) { ClientSession::closeWith(c, code); });
  }
}

}  // namespace quorlane::handler
