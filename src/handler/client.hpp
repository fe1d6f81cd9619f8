#pragma once
// One WebSocket connection: its ID, its session fields and its outgoing
// queue. The connection itself (its socket, frame reader and writer's
// state) is hidden behind `Conn`, so the handlers see plain data.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "util/json.hpp"
#include "util/send_queue.hpp"
#include "util/small_mutex.hpp"

namespace boost::asio {
class io_context;
}

namespace quorlane::handler {

class Client : public std::enable_shared_from_this<Client> {
 public:
  // `sendBudgetBytes` bounds the bytes of outgoing text not yet written,
  // `voiceQueueBytes` those of outgoing audio.
  explicit Client(std::string id, std::size_t sendBudgetBytes = util::SendQueue::kByteBudget,
                  std::size_t voiceQueueBytes = util::SendQueue::kAudioByteBudget);
  ~Client();

  const std::string id;
  const std::shared_ptr<util::SendQueue> send;

  // Session fields. Only the client's own handlers write them (but for the
  // rejoin of another connection of the account, which takes the seat and
  // clears this one's room), and they do so under `infoMu_`, because the
  // admin list and other clients' handlers read them from other threads.
  struct Info {
    std::string roomID;
    std::int64_t userID = 0;
    std::string username;
    std::string nickname;
    std::string token;
    std::string version;
  };
  Info info() const;
  std::string roomID() const;
  void setRoomID(std::string roomID);
  template <class F>
  void updateInfo(F&& change) {
    std::lock_guard lock(infoMu_);
    change(heldInfo());
  }

  // Ends the connection from the server's side, from any thread: what is
  // queued now is still written, nothing pushed later is, and then the close
  // frame with `closeCode` goes out. From now on the client's messages are
  // not handled. The reading then ends as for any lost connection. A client
  // without a connection of its own (a stand-in for a player of another
  // instance) only stops taking messages.
  void end(std::uint16_t closeCode);
  bool ended() const { return endCode_.load(std::memory_order_acquire) != 0; }
  std::uint16_t endCode() const { return endCode_.load(std::memory_order_acquire); }

  // Where the client connects from, as the connection caps count it: the
  // IPv4 address, or the /64 of an IPv6 one. Empty for a client without a
  // connection of its own.
  std::string addressKey() const;
  // The event loop the connection belongs to; null for a client without a
  // connection of its own. Any thread may ask; a connection that moves
  // answers with its new loop from the moment it has moved.
  boost::asio::io_context* loop() const;
  // From the client's own loop, inside one of its handlers: once the input
  // being handled is done, the connection goes on on `loop` (its reading,
  // writing and every later wake-up). Nothing for a client without a
  // connection of its own, or one already there. A connection with a
  // handler still waiting (for the store) or a write still blocked moves
  // once they are done; one that is closing stays where it is.
  void moveToLoop(boost::asio::io_context& loop);

  // The connection (client_conn.hpp, which only the WebSocket session's
  // files include); null for a client without a connection of its own.
  struct Conn;
  std::unique_ptr<Conn> conn;

 private:
  Info& heldInfo();

  std::atomic<std::uint16_t> endCode_{0};
  // Small: every connection has one, and it is held only to copy a field.
  mutable util::SmallMutex infoMu_;
  // Made at the first change: a connection that never logs in or sits down
  // (an update check, a lobby browser) holds no session fields.
  std::unique_ptr<Info> info_;
};

}  // namespace quorlane::handler
