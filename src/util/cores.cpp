#include "util/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quorlane::util {

unsigned coresAvailable() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quorlane::util
