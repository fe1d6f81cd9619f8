#pragma once
// The scenarios, each a whole run: workers, load, checks, report. Each
// returns the tool's exit status.

#include "options.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

int runHeartbeat(const Options& options, const Target& target);
int runChat(const Options& options, const Target& target);
int runMatches(const Options& options, const Target& target);
int runIdle(const Options& options, const Target& target);
int runSoak(const Options& options, const Target& target);
int runAbuse(const Options& options, const Target& target);

// Worker processes needed for `connections` under the descriptor limit
// (unless given), and loopback source addresses for the ephemeral ports.
std::size_t workersFor(const Options& options, std::size_t connections);
std::size_t sourcesFor(const Options& options, std::size_t connections);
// "1,000 connections, 2 threads x 1 process"
std::string setupText(const Options& options, std::size_t connections, std::size_t workers);

}  // namespace quorlane::load
