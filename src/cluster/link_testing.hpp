#pragma once
// For tests only: what a crash does to a link.

#include <chrono>

#include "cluster/link.hpp"

namespace quorlane::cluster {

struct LinkTesting {
  // Ends both threads at once without unregistering: nothing more is sent
  // or renewed, and the instance's keys expire on their own, as when its
  // process is killed.
  static void abandon(Link& link);
  // Freezes both threads for `duration` from now, as a stopped process
  // (SIGSTOP) would look to Redis and the others: nothing renewed, sent or
  // handed on meanwhile. Sends and jobs still queue. Afterwards both go on as
  // a process waking up would, and the outbox finds out whether it was
  // fenced. Returns at once.
  static void pause(Link& link, std::chrono::milliseconds duration);
};

}  // namespace quorlane::cluster
