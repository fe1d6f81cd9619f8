#pragma once
// For tests only: what a crash does to a link.

#include "cluster/link.hpp"

namespace quorlane::cluster {

struct LinkTesting {
  // Ends both threads at once without unregistering: nothing more is sent
  // or renewed, and the instance's keys expire on their own, as when its
  // process is killed.
  static void abandon(Link& link);
};

}  // namespace quorlane::cluster
