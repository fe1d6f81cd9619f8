#include <algorithm>

#include "scenarios.hpp"
#include "workers.hpp"

namespace quorlane::load {

namespace {
// Descriptors a worker keeps for itself besides its connections.
constexpr std::size_t kSpareDescriptors = 256;
// Connections per worker at most, even under a generous descriptor limit:
// past this one process's two io threads, not the server, set the pace of
// connecting and of the heartbeats.
constexpr std::size_t kConnectionsPerWorker = 10000;
// Ephemeral ports one source address offers towards one server port
// (32768-60999 by default), with a margin.
constexpr std::size_t kPortsPerAddress = 25000;
}  // namespace

std::size_t workersFor(const Options& options, std::size_t connections) {
  if (options.procs != 0) return options.procs;
  auto perWorker = std::min(kConnectionsPerWorker, raiseDescriptorLimit() - kSpareDescriptors);
  return std::max<std::size_t>(1, (connections + perWorker - 1) / perWorker);
}

std::size_t sourcesFor(const Options& options, std::size_t connections) {
  if (options.sourceAddresses != 0) return options.sourceAddresses;
  return (connections + kPortsPerAddress - 1) / kPortsPerAddress;
}

std::string setupText(const Options& options, std::size_t connections, std::size_t workers, bool everyUrl) {
  std::string urls = options.url;
  for (std::size_t i = 1; everyUrl && i < options.urls.size(); ++i) {
    // Appended piecewise: g++ 12 warns falsely on ", " + url.
    urls += ", ";
    urls += options.urls[i];
  }
  return std::to_string(connections) + " connections, " + std::to_string(options.threads) + " threads x " +
         std::to_string(workers) + (workers == 1 ? " process" : " processes") + ", " + urls;
}

}  // namespace quorlane::load
