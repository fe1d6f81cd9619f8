#pragma once
// The scenarios, each a whole run: workers, load, checks, report. Each
// returns the tool's exit status.

#include <vector>

#include "options.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

int runHeartbeat(const Options& options, const Target& target);
// One target per instance of the server: the members of each room are
// spread over them.
int runChat(const Options& options, const std::vector<Target>& targets);
int runMatches(const Options& options, const Target& target);
int runRoomMatches(const Options& options, const std::vector<Target>& targets);
int runIdle(const Options& options, const Target& target);
int runSoak(const Options& options, const Target& target);
int runAbuse(const Options& options, const Target& target);
int runGuess(const Options& options, const Target& target);
int runVoice(const Options& options, const Target& target);

// Worker processes needed for `connections` under the descriptor limit
// (unless given), and loopback source addresses for the ephemeral ports.
std::size_t workersFor(const Options& options, std::size_t connections);
std::size_t sourcesFor(const Options& options, std::size_t connections);
// "1,000 connections, 2 threads x 1 process, ws://..." with the first URL,
// or with every URL when the scenario spreads its connections over them.
std::string setupText(const Options& options, std::size_t connections, std::size_t workers,
                      bool everyUrl = false);

}  // namespace quorlane::load
