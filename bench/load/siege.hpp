#pragma once
// The siege's holders: silent TCP connections from many loopback addresses
// (127.0.1.1 upward), a few hundred from each, together more than the
// server's connection table holds and more than one process's descriptors,
// so they live in worker processes forked before any thread starts. None of
// them ever sends a byte; one the server closes is opened again a second
// later, as an attacker who keeps the table full would. Newcomers from
// other addresses are timed meanwhile by the siege attack (attack.hpp).

#include <cstddef>
#include <optional>

#include "core/results.hpp"
#include "options.hpp"
#include "workers.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

class SiegeHolders {
 public:
  // Forks the workers: call before any thread of this process starts. Once
  // started, they hold their connections for `seconds`, then close them.
  SiegeHolders(const Options& options, const Target& target, double seconds);
  void start();
  // Waits for the workers; counters "siege_opened", "siege_closed_by_server",
  // "siege_closed_at_once" (within a second of the connect),
  // "siege_connect_failed" and "siege_open_peak" (the sum of each worker's
  // peak), and the latency "siege_lifetime" of those the server closed.
  Results finish();
  std::size_t connections() const { return connections_; }

 private:
  std::size_t connections_;
  std::optional<Workers> workers_;
};

// The source address of the siege's connection `index`, `perAddress` to
// an address.
boost::asio::ip::address siegeAddress(std::size_t index, std::size_t perAddress);

}  // namespace quorlane::load
