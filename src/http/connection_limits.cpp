/*
 * Keeps counts of open connections (in all, per address and upgraded) and refuses a newcomer or an
 * upgrade that would pass a cap. admit() counts a connection and hands back a slot that shares
 * ownership of the table; the slot's upgrade() adds it to the upgraded count, and destroying or
 * overwriting the slot undoes what it counted. One mutex guards the counts, while the caps are
 * fixed at construction. addressKey() and capsFor() prepare the inputs: the key for admit() and
 * the caps for the constructor.
 */
#include "http/connection_limits.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace quorlane::http {

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionTable> table, std::string key)
    : table_(std::move(table)), key_(std::move(key)) {}

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : table_(std::move(other.table_)), key_(std::move(other.key_)), upgraded_(other.upgraded_) {
  other.table_.reset();
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    // The connection held so far is given back first; overwriting table_ and key_ before that
    // would leave it counted for good.
    release();
    table_ = std::move(other.table_);
    key_ = std::move(other.key_);
    upgraded_ = other.upgraded_;
    other.table_.reset();
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { release(); }

bool ConnectionSlot::upgrade() {
  if (table_ == nullptr) return false;
  // An upgraded slot isn't counted again, since release() subtracts it once.
  if (!upgraded_) upgraded_ = table_->upgrade();
  return upgraded_;
}

void ConnectionSlot::release() {
  if (table_ == nullptr) return;
  table_->release(key_, upgraded_);
  table_.reset();
}

ConnectionTable::ConnectionTable(Caps caps) : caps_(caps) {}

// Both caps are tested before either count goes up, so a refusal changes nothing. The table must
// be owned by a shared_ptr, or shared_from_this() throws.
std::optional<ConnectionSlot> ConnectionTable::admit(const std::string& addressKey) {
  {
    std::lock_guard lock(mu_);
    if (total_ >= caps_.total) return std::nullopt;
    auto it = perAddress_.find(addressKey);
    if (it != perAddress_.end() && it->second >= caps_.perAddress) return std::nullopt;
    ++total_;
    ++perAddress_[addressKey];
  }
  return ConnectionSlot(shared_from_this(), addressKey);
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

void ConnectionTable::release(const std::string& key, bool upgraded) {
  std::lock_guard lock(mu_);
  --total_;
  if (upgraded) --upgraded_;
  // Addresses come and go: an entry lives only while it counts something.
  auto it = perAddress_.find(key);
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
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

std::size_t descriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace quorlane::http
