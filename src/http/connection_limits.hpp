#pragma once
// Counting open connections against the caps. Each accepted connection
// holds a slot for as long as its socket lives, first on the HTTP side and
// later, after an upgrade, with the WebSocket code; the slot gives itself
// back when it is destroyed, on whatever thread that happens.
//
// When the table is nearly full it makes room for newcomers: each
// connection admitted past the pressure mark closes one or two of those that
// wait on nobody's behalf but their own, oldest first (admission_queue.hpp):
// first those waiting for a request head, then WebSocket connections that
// have sent no message since their handshake long ago. A connection that
// talks is never among them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "http/admission_queue.hpp"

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
  // What the connection is counted under (see addressKey), for as long as
  // the slot counts it (the table keeps the key while any slot of that
  // address does); empty for an empty slot.
  const std::string& key() const;

  // From now on, until stopWaiting, `who` (the connection this slot counts)
  // waits for `what` and may be closed to make room. Queueing again moves
  // it to the back with a new serial.
  void startWaiting(Evictable& who, Waiting what);
  // Out of the queue, if it is still there; a connection must call this
  // before it is destroyed.
  void stopWaiting(Evictable& who);

 private:
  friend class ConnectionTable;
  using AddressEntry = std::pair<const std::string, std::size_t>;
  ConnectionSlot(std::shared_ptr<ConnectionTable> table, AddressEntry* address);
  void release();

  AddressEntry* address() const { return reinterpret_cast<AddressEntry*>(entry_ & ~kUpgradedBit); }
  bool upgraded() const { return (entry_ & kUpgradedBit) != 0; }

  std::shared_ptr<ConnectionTable> table_;
  // The table's count for the connection's address: map nodes stay where
  // they are while they exist, and this one exists while the slot counts.
  // Its lowest bit, which the node's alignment leaves free, says whether the
  // slot is in the WebSocket band: every connection holds a slot, and a
  // flag of its own would cost each of them eight bytes of padding.
  std::uintptr_t entry_ = 0;
  static constexpr std::uintptr_t kUpgradedBit = 1;
  static_assert(alignof(AddressEntry) > kUpgradedBit);
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  static constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();
  struct Caps {
    std::size_t total = kNoCap;
    std::size_t perAddress = kNoCap;
    std::size_t upgraded = kNoCap;  // of total, the upgraded connections
    // From this many open connections on, each admission makes room.
    std::size_t pressure = kNoCap;
    // A WebSocket connection silent since its handshake is closed to make
    // room only once its handshake is this old.
    std::chrono::milliseconds silentWebSocketAge{10'000};
  };
  explicit ConnectionTable(Caps caps);

  // A slot for a new connection from `addressKey` (see addressKey), or
  // nothing when that would go over a cap.
  // At or past the pressure mark it first closes up to
  // kEvictionsPerAdmission waiting connections (see the top of this file),
  // whether or not this one then fits: their places free up once they have
  // closed, on their own threads.
  std::optional<ConnectionSlot> admit(const std::string& addressKey);
  std::size_t open() const;
  // Connections queued now, by what they wait for.
  std::size_t waiting(Waiting what) const;

  // Two per admission bring a table that stays under siege back below the
  // mark, however fast the closed connections come back.
  static constexpr std::size_t kEvictionsPerAdmission = 2;

 private:
  friend class ConnectionSlot;
  bool upgrade();
  void release(ConnectionSlot::AddressEntry* address, bool upgraded);
  void startWaiting(Evictable& who, Waiting what);
  void stopWaiting(Evictable& who);
  AdmissionQueue& queueOf(Waiting what) { return what == Waiting::RequestHead ? heads_ : firstMessages_; }
  void makeRoom();

  const Caps caps_;
  const std::uint32_t silentMs_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::size_t> perAddress_;
  std::size_t total_ = 0;
  std::size_t upgraded_ = 0;
  AdmissionQueue heads_;
  AdmissionQueue firstMessages_;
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

// The pressure mark for `percent` of `total`: 0 means none, 100 or more the
// total itself (room is then made only for the connections after a refused
// one).
std::size_t pressureFor(std::size_t total, std::size_t percent);

// The soft limit on open descriptors, read now; 0 when it cannot be read
// or there is none.
std::size_t descriptorLimit();

}  // namespace quorlane::http
