// The server's default count of event loops follows the cores it is given,
// not the machine's.

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "util/cores.hpp"

namespace quorlane::util {
namespace {

// The first `n` processors the calling thread may run on.
std::vector<int> allowedProcessors(int n) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> found;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return found;
  for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(found.size()) < n; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) found.push_back(cpu);
  }
  return found;
}

TEST(CoresAvailable, CountsTheProcessorsTheThreadIsPinnedTo) {
  for (int pinned : {1, 2}) {
    const auto cpus = allowedProcessors(pinned);
    if (static_cast<int>(cpus.size()) < pinned) continue;
    unsigned seen = 0;
    // A thread of its own, so that the test's own affinity stays as it was.
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu : cpus) CPU_SET(cpu, &set);
      if (::sched_setaffinity(0, sizeof set, &set) == 0) seen = coresAvailable();
    }).join();
    EXPECT_EQ(seen, static_cast<unsigned>(pinned));
  }
}

}  // namespace
}  // namespace quorlane::util
