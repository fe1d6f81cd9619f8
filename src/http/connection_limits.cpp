#include "http/connection_limits.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace quorlane::http {

namespace {

// The clock of the waiting connections' ages (admission_queue.hpp).
std::uint32_t nowMs() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

}  // namespace

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionTable> table, AddressEntry* address)
    : table_(std::move(table)), entry_(reinterpret_cast<std::uintptr_t>(address)) {}

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : table_(std::move(other.table_)), entry_(other.entry_) {
  other.table_.reset();
  other.entry_ = 0;
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    release();
    table_ = std::move(other.table_);
    entry_ = other.entry_;
    other.table_.reset();
    other.entry_ = 0;
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { release(); }

const std::string& ConnectionSlot::key() const {
  static const std::string kNone;
  return address() != nullptr ? address()->first : kNone;
}

bool ConnectionSlot::upgrade() {
  if (table_ == nullptr) return false;
  if (!upgraded() && table_->upgrade()) entry_ |= kUpgradedBit;
  return upgraded();
}

void ConnectionSlot::startWaiting(Evictable& who, Waiting what) {
  if (table_ != nullptr) table_->startWaiting(who, what);
}

void ConnectionSlot::stopWaiting(Evictable& who) {
  if (table_ != nullptr) table_->stopWaiting(who);
}

void ConnectionSlot::release() {
  if (table_ == nullptr) return;
  table_->release(address(), upgraded());
  table_.reset();
  entry_ = 0;
}

ConnectionTable::ConnectionTable(Caps caps)
    : caps_(caps),
      silentMs_(static_cast<std::uint32_t>(std::clamp<std::int64_t>(
          caps.silentWebSocketAge.count(), 0, std::numeric_limits<std::uint32_t>::max()))) {}

std::optional<ConnectionSlot> ConnectionTable::admit(const std::string& addressKey) {
  ConnectionSlot::AddressEntry* entry = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = perAddress_.find(addressKey);
    if (it != perAddress_.end() && it->second >= caps_.perAddress) return std::nullopt;
    if (total_ >= caps_.pressure) makeRoom();
    if (total_ >= caps_.total) return std::nullopt;
    ++total_;
    if (it == perAddress_.end()) it = perAddress_.emplace(addressKey, 0).first;
    ++it->second;
    entry = &*it;
  }
  return ConnectionSlot(shared_from_this(), entry);
}

// O(1): the oldest of each queue is at its front, and a WebSocket
// connection too young to close means that all behind it are too.
void ConnectionTable::makeRoom() {
  const std::uint32_t now = nowMs();
  for (std::size_t i = 0; i < kEvictionsPerAdmission; ++i) {
    Evictable* victim = heads_.front();
    if (victim == nullptr) {
      victim = firstMessages_.front();
      if (victim == nullptr || static_cast<std::uint32_t>(now - victim->since_) < silentMs_) return;
    }
    queueOf(victim->waiting_).remove(*victim);
    victim->waiting_ = Waiting::Nothing;
    victim->evict(victim->serial_);
  }
}

void ConnectionTable::startWaiting(Evictable& who, Waiting what) {
  std::lock_guard lock(mu_);
  if (who.waiting_ != Waiting::Nothing) queueOf(who.waiting_).remove(who);
  who.waiting_ = what;
  ++who.serial_;
  if (what == Waiting::Nothing) return;
  who.since_ = nowMs();
  queueOf(what).push(who);
}

void ConnectionTable::stopWaiting(Evictable& who) {
  std::lock_guard lock(mu_);
  if (who.waiting_ == Waiting::Nothing) return;
  queueOf(who.waiting_).remove(who);
  who.waiting_ = Waiting::Nothing;
}

std::size_t ConnectionTable::waiting(Waiting what) const {
  std::lock_guard lock(mu_);
  return what == Waiting::RequestHead    ? heads_.size()
         : what == Waiting::FirstMessage ? firstMessages_.size()
                                         : 0;
}

std::size_t ConnectionTable::open() const {
  std::lock_guard lock(mu_);
  return total_;
}

bool ConnectionTable::upgrade() {
  std::lock_guard lock(mu_);
  if (upgraded_ >= caps_.upgraded) return false;
  ++upgraded_;
  return true;
}

void ConnectionTable::release(ConnectionSlot::AddressEntry* address, bool upgraded) {
  std::lock_guard lock(mu_);
  --total_;
  if (upgraded) --upgraded_;
  // Addresses come and go: an entry lives only while it counts something.
  if (--address->second == 0) perAddress_.erase(perAddress_.find(address->first));
}

std::string addressKey(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  // Clears the last eight bytes: 2001:db8:1:2:3:4:5:6 is counted under 2001:db8:1:2::/64.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionTable::Caps capsFor(std::size_t maxConnections, std::size_t perAddress,
                              std::size_t descriptorReserve, std::size_t httpReserve,
                              std::size_t descriptors) {
  ConnectionTable::Caps caps;
  if (perAddress != 0) caps.perAddress = perAddress;
  if (maxConnections != 0) {
    caps.total = maxConnections;
  } else if (descriptors != 0) {
    // 1024 descriptors with a reserve of 64 give 960. The comparison keeps the unsigned
    // subtraction from wrapping to a huge cap.
    caps.total = descriptors > descriptorReserve ? descriptors - descriptorReserve : 1;
  }
  // A total of 960 with an httpReserve of 100 leaves 860 for upgrades; a total of 10 leaves 5.
  if (caps.total != ConnectionTable::kNoCap)
    caps.upgraded = caps.total - std::min(httpReserve, caps.total / 2);
  return caps;
}

std::size_t pressureFor(std::size_t total, std::size_t percent) {
  if (percent == 0 || total == ConnectionTable::kNoCap) return ConnectionTable::kNoCap;
  if (percent >= 100) return total;
  return total / 100 * percent + total % 100 * percent / 100;
}

std::size_t descriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace quorlane::http
