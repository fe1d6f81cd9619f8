#pragma once
// The network side of a client after the WebSocket handshake: its socket,
// the frame reader, and the writer's state. Only the WebSocket session's
// files include this: the session, its writer's batches, its list of open
// connections, and the client, which owns it.
//
// An idle connection is mostly this record, so it holds nothing it does not
// need between messages: reads go into a buffer of the thread's, a write
// the socket takes at once is built in the thread's scratch, and only a
// write that has to wait for the socket gets a batch of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "handler/client.hpp"
#include "handler/poller.hpp"
#include "http/connection_limits.hpp"
#include "util/token_bucket.hpp"
#include "ws/frame_reader.hpp"

namespace quorlane::handler {

// The clock of a connection's lastHeard: steady-clock ticks, which one
// atomic holds.
inline std::int64_t nowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

inline std::int64_t ticksOf(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count();
}

class ConnectionList;
using ConnectionListPtr = boost::intrusive_ptr<ConnectionList>;
class Hub;
struct WriteBatch;

// Evictable: until its first message, a connection may be closed to make
// room for newcomers in a nearly full server.
struct Client::Conn final : http::Evictable {
  // Takes the non-blocking socket `fd`, which `loop` serves, for the list
  // it is to join.
  Conn(int fd, boost::asio::io_context& loop, ConnectionListPtr list);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The socket; -1 once shut.
  int fd = -1;

  // Where the reading stands. Queued: a turn of it is posted to the loop.
  // Busy: it runs. Waiting: for the socket's next input edge. Paused: a
  // handler's task runs, and the reading goes on when it is done. Ended:
  // the client is gone.
  enum class Reading : std::uint8_t { Queued, Busy, Waiting, Paused, Ended };
  // The flags below are bits of one word next to the socket, which every
  // connection has room for there anyway; only the connection's loop
  // touches them.
  Reading reading : 3 = Reading::Queued;
  // The queue was filled while this connection's input was being handled:
  // write when that is done.
  bool writeAfterInput : 1 = false;
  // The last read did not fill the buffer and no edge has come since: the
  // socket is most likely empty, so the next read waits for it first.
  bool waitFirst : 1 = false;
  // An edge said the peer has ended its stream (or the socket failed): no
  // edge follows that one, so the reading goes on until a read says so
  // itself, however short the reads before it.
  bool peerDone : 1 = false;
  // No further messages are written: the connection is going.
  bool closing : 1 = false;
  // A close frame is queued or sent (by the server, or in answer to the
  // peer's); no second one follows.
  bool closeStarted : 1 = false;
  // Shut the socket once the writer has let out what it holds.
  bool shutWhenWritten : 1 = false;
  // A keep-alive ping is out and not yet answered by any byte.
  bool pinged : 1 = false;
  // A message (text or voice) has arrived: the connection is no longer one
  // that may be closed to make room.
  bool spoke : 1 = false;
  // In the list below, which the keep-alive sweep walks.
  bool listed : 1 = false;

  // The loop that serves the connection now. Only that loop's thread
  // changes it (when the connection moves), any thread reads it.
  std::atomic<boost::asio::io_context*> loop;
  boost::asio::io_context::executor_type executor() const {
    return loop.load(std::memory_order_relaxed)->get_executor();
  }
  // The connection in its loop's poller; it keeps the client alive while
  // the socket is in there.
  PollerRegistration registration;
  Hub& hub() const;
  ws::FrameReader reader;
  // The client's message rates (text, and voice frames).
  util::TokenBucket texts;
  util::TokenBucket voice;

  // What a connection holds only for moments, and nothing of between
  // messages: one pointer of every connection instead of room for all of
  // it. Made on first use and let go once it is all empty again.
  struct Rare {
    Rare();
    ~Rare();
    Rare(const Rare&) = delete;
    Rare& operator=(const Rare&) = delete;
    bool empty() const;

    // Bytes read from the socket and not yet given to the reader: only
    // while a handler waits with more frames behind its own.
    std::string unread;
    // The write the socket could not take at once, while it waits for room.
    std::unique_ptr<WriteBatch> pending;
    // Control frames (a pong, a ping, the close frame) waiting for the next
    // write.
    std::string control;
    // The payload of the latest ping, while its pong waits for the writer.
    std::unique_ptr<std::string> pongPayload;
    // The loop the connection is to go to once its input is handled and its
    // writer holds nothing; null when it stays.
    boost::asio::io_context* moveTo = nullptr;
  };
  // Null while the connection holds none of it.
  std::unique_ptr<Rare> rare;
  Rare& rareState() {
    if (!rare) rare = std::make_unique<Rare>();
    return *rare;
  }
  // Lets the rare state go when it holds nothing.
  void settle() {
    if (rare && rare->empty()) rare.reset();
  }
  WriteBatch* pending() const { return rare ? rare->pending.get() : nullptr; }
  boost::asio::io_context* moveTo() const { return rare ? rare->moveTo : nullptr; }
  bool hasControl() const { return rare && !rare->control.empty(); }

  // When a byte last arrived, in steady-clock ticks (see nowTicks); read by
  // the keep-alive sweep from another thread.
  std::atomic<std::int64_t> lastHeard{0};

  // The connection's place under the server's connection caps, given back
  // when the connection goes.
  http::ConnectionSlot slot;

  // Any thread, with the connection table's lock held: closes the
  // connection on its loop if it still has not spoken.
  void evict(std::uint32_t serial) override;

  // The open connections, and the hub that serves them; the connection is
  // in it from when its handshake is done.
  const ConnectionListPtr list;
  Client* owner = nullptr;
  Conn* prev = nullptr;
  Conn* next = nullptr;
};

// Runs `f(client)` on the loop of the client's connection, from any thread.
// A connection that has moved in the meantime gets it on its new loop: it
// never runs on one the connection has left.
template <class F>
void onConnLoop(std::shared_ptr<Client> client, F f) {
  boost::asio::io_context* loop = client->conn->loop.load(std::memory_order_acquire);
  boost::asio::post(*loop, [client = std::move(client), f = std::move(f), loop]() mutable {
    if (client->conn->loop.load(std::memory_order_acquire) != loop) {
      onConnLoop(std::move(client), std::move(f));
      return;
    }
    f(client);
  });
}

}  // namespace quorlane::handler
