#pragma once
// Counting open connections against the caps. Each accepted connection
// holds a slot for as long as its socket lives, first on the HTTP side and
// later, after an upgrade, with the WebSocket code; the slot gives itself
// back when it is destroyed, on whatever thread that happens.

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace quorlane::http {

class ConnectionTable;

// A counted connection. Move-only; an empty slot (default-constructed or
// moved from) counts nothing.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& other) noexcept;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

  // Moves the connection into the WebSocket band. False, and the slot
  // stays a plain HTTP one, when that band is full.
  bool upgrade();
  bool held() const { return table_ != nullptr; }
  // What the connection is counted under (see addressKey), kept for its
  // whole life so that others can count by the same key.
  const std::string& key() const { return key_; }

 private:
  friend class ConnectionTable;
  ConnectionSlot(std::shared_ptr<ConnectionTable> table, std::string key);
  void release();

  std::shared_ptr<ConnectionTable> table_;
  std::string key_;
  bool upgraded_ = false;
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  static constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();
  struct Caps {
    std::size_t total = kNoCap;
    std::size_t perAddress = kNoCap;
    std::size_t upgraded = kNoCap;  // of total, the upgraded connections
  };
  explicit ConnectionTable(Caps caps);

  // A slot for a new connection from `addressKey` (see addressKey), or
  // nothing when that would go over a cap.
  std::optional<ConnectionSlot> admit(const std::string& addressKey);
  std::size_t open() const;

 private:
  friend class ConnectionSlot;
  bool upgrade();
  void release(const std::string& key, bool upgraded);

  const Caps caps_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::size_t> perAddress_;
  std::size_t total_ = 0;
  std::size_t upgraded_ = 0;
};

// What connections are counted under: the address itself for IPv4 (an
// IPv4-mapped IPv6 address counts as the IPv4 one), the /64 prefix for
// IPv6, which is what one subscriber is given.
std::string addressKey(const boost::asio::ip::address& address);

// The caps for the server's limits (0 there means no cap or, for the
// total, the descriptor limit less the reserve). The WebSocket band leaves
// httpReserve connections to plain HTTP, but never more than half of them
// all: a small total must not shut out every player.
ConnectionTable::Caps capsFor(std::size_t maxConnections, std::size_t perAddress,
                              std::size_t descriptorReserve, std::size_t httpReserve,
                              std::size_t descriptors);

// The soft limit on open descriptors, read now; 0 when it cannot be read
// or there is none.
std::size_t descriptorLimit();

}  // namespace quorlane::http
