#pragma once
// Command line of the load tool.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorlane::load {

struct Options {
  std::string scenario;
  // One URL per server instance; the scenarios that load a cluster spread
  // their rooms over all of them, the others use the first alone.
  std::vector<std::string> urls{"ws://127.0.0.1:8080/ws"};
  std::string url = urls.front();  // the first
  // 0 = the scenario's default.
  std::size_t connections = 0;
  double duration = 0;  // seconds
  std::size_t inflight = 1;
  // heartbeat: round trips per second offered in all (open loop); 0 keeps
  // `inflight` heartbeats in flight on every connection instead.
  double rate = 0;
  std::size_t rooms = 500;          // chat, room-matches
  double chatRate = 20;             // chat messages per second and member
  std::size_t matches = 0;          // matches 500, abuse 200
  double heartbeatInterval = 10;    // idle, soak: seconds between heartbeats
  std::size_t threads = 0;          // per process; 0 = one per core
  std::size_t procs = 0;            // 0 = as many as the descriptor limit needs
  std::size_t sourceAddresses = 0;  // 0 = as many as ephemeral ports need
  int serverPid = 0;
  std::string adminPasswordEnv = "QUORLANE_ADMIN_PASSWORD";
  double warmup = 0;  // soak: seconds of load before the memory baseline
  // soak: one move in this many is replaced by leaving the room mid-match
  // (0: never), to tell that path's cost from the rest.
  std::size_t leaveOdds = 200;
  std::size_t seed = 0;
  // abuse: seconds of normal load after the attacks, before the server's
  // memory and descriptors are read again.
  double settle = 20;
  // abuse: bounds of the attacks.
  std::size_t holdConnections = 5000;
  std::size_t adminTries = 2000;
  std::size_t floodMessages = 500000;
  // guess: "player" (logins over WebSocket) or "admin" (the admin login),
  // and how many accounts the player guesses spread over.
  std::string guessTarget = "player";
  std::size_t guessAccounts = 1;
  // abuse: the siege's addresses and silent connections per address.
  std::size_t siegeAddresses = 80;
  std::size_t siegeConnections = 250;
};

// The options, or nothing after printing the problem (or the usage) to
// standard error.
std::optional<Options> parseOptions(int argc, char** argv);

}  // namespace quorlane::load
