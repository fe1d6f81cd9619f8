#pragma once
// A WebSocket client for the attacks: what the server sends is counted by
// type and the last message of each type kept, so that an attack coroutine
// can send, then wait (see waitUntil) for an answer or for the close.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "util/json.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

class WsProbe final : public WsConnection::Listener {
 public:
  // Called for every text message, after it is counted.
  using Hook = std::function<void(const util::Json& message, std::size_t bytes)>;

  WsProbe() = default;
  ~WsProbe();
  WsProbe(const WsProbe&) = delete;
  WsProbe& operator=(const WsProbe&) = delete;

  // Connects on `io`'s thread, which must be the caller's.
  void open(boost::asio::io_context& io, const Target& target, const WsTuning& tuning = {});
  void send(const util::Json& message);
  void sendRaw(std::string text);
  void setHook(Hook hook) { hook_ = std::move(hook); }
  WsConnection& connection() { return *conn_; }

  bool opened() const { return opened_; }
  bool closed() const { return closed_; }
  bool settled() const { return opened_ || closed_; }
  // How the connection ended ("closed 1008", "read: end of stream", ...).
  const std::string& why() const { return why_; }
  TimePoint closedAt() const { return closedAt_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t messages() const { return messages_; }
  std::uint64_t count(const std::string& type) const;
  // The last message of that type, or null.
  const util::Json& last(const std::string& type) const;

  void onOpen() override { opened_ = true; }
  void onText(std::string_view text, TimePoint at) override;
  void onClosed(bool opened, const std::string& why) override;

 private:
  std::shared_ptr<WsConnection> conn_;
  Hook hook_;
  bool opened_ = false;
  bool closed_ = false;
  std::string why_;
  TimePoint closedAt_{};
  std::uint64_t bytes_ = 0;
  std::uint64_t messages_ = 0;
  std::map<std::string, std::uint64_t> counts_;
  std::map<std::string, util::Json> last_;
};

// The member `key` of an object, or null: safe on any value, const included.
const util::Json& jsonField(const util::Json& object, const char* key);

// "closed 1008" when the server closed the connection, "open" when it is
// still open, else what broke it.
std::string endOf(const WsProbe& probe);

}  // namespace quorlane::load
