// quorlane-load: drives a running server over real WebSocket connections
// with the game's own protocol, checks every reply, and prints one table of
// results and one JSON line. See --help for the scenarios.

#include <csignal>
#include <iostream>
#include <vector>

#include "options.hpp"
#include "scenarios.hpp"
#include "target.hpp"
#include "workers.hpp"

int main(int argc, char** argv) {
  using namespace quorlane::load;
  auto options = parseOptions(argc, argv);
  if (!options) return 2;
  std::vector<Target> targets;
  for (const auto& url : options->urls) {
    std::string problem;
    auto target = resolveUrl(url, problem);
    if (!target) {
      std::cerr << "quorlane-load: " << problem << "\n";
      return 2;
    }
    targets.push_back(std::move(*target));
  }
  const Target& target = targets.front();
  // A connection the server drops must show up as an error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();
  if (options->scenario == "heartbeat") return runHeartbeat(*options, target);
  if (options->scenario == "chat") return runChat(*options, targets);
  if (options->scenario == "matches") return runMatches(*options, target);
  if (options->scenario == "room-matches") return runRoomMatches(*options, targets);
  if (options->scenario == "idle") return runIdle(*options, target);
  if (options->scenario == "abuse") return runAbuse(*options, target);
  if (options->scenario == "guess") return runGuess(*options, target);
  if (options->scenario == "voice") return runVoice(*options, target);
  return runSoak(*options, target);
}
