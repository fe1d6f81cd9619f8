#pragma once
// The HTTP server's limits against slow or greedy peers. Start-up fills
// them from the environment; the defaults suit a public server.

#include <chrono>
#include <cstddef>

namespace quorlane::http {

struct ServerLimits {
  // A timeout of zero means none.
  // From the connection, or from the first byte of a keep-alive request,
  // until its whole head has arrived: a head sent a byte at a time cannot
  // hold a connection longer than this.
  std::chrono::milliseconds headerTimeout{10'000};
  // A kept-alive connection waits this long for the first byte of its next
  // request.
  std::chrono::milliseconds idleTimeout{30'000};
  // The longest a request body or an answer may make no progress at all.
  // It applies to each read and write, not to the whole transfer: a large
  // upload or download on a slow line keeps going as long as it moves.
  std::chrono::milliseconds transferTimeout{60'000};

  // Open connections (HTTP and WebSocket alike) from one address, IPv6
  // addresses counted by their /64 prefix; 0 means no cap. Generous:
  // whole neighbourhoods share one address behind carrier-grade NAT.
  std::size_t maxConnectionsPerAddress = 256;
  // Open connections in all; 0 means the process's descriptor limit less
  // descriptorReserve, so that the account store, the update files and the
  // log always find a descriptor.
  std::size_t maxConnections = 0;
  std::size_t descriptorReserve = 128;
  // Connections that only WebSocket clients cannot take: upgrades stop this
  // many short of maxConnections, so that when players fill the server the
  // admin page and the update service still answer.
  std::size_t httpReserve = 64;
  // Once this share of maxConnections (in percent) is open, each new
  // connection makes room by closing the oldest ones that wait for a
  // request head, then WebSocket connections that have sent no message
  // within silentWebSocketAge of their handshake; 0 never closes any.
  std::size_t admissionPressurePercent = 90;
  std::chrono::milliseconds silentWebSocketAge{10'000};
};

}  // namespace quorlane::http
