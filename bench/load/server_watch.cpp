/*
 * A background thread samples the process through the same now() that callers use, so reads from
 * either side feed the same mutex-guarded peaks, until the destructor stops and joins it.
 */
#include "server_watch.hpp"

#include <algorithm>

#include "target.hpp"

namespace quorlane::load {

ServerWatch::ServerWatch(int pid, std::chrono::milliseconds period) : pid_(pid), period_(period) {
  thread_ = std::thread([this] {
    while (!stopping_.load()) {
      now();
      // Short naps, so that the destructor never waits a whole period.
      for (auto slept = std::chrono::milliseconds(0); slept < period_ && !stopping_.load();
           slept += std::chrono::milliseconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  });
}

ServerWatch::~ServerWatch() {
  stopping_ = true;
  thread_.join();
}

ServerSample ServerWatch::now() const {
  ServerSample s{residentBytes(pid_), openDescriptors(pid_)};
  record(s);
  return s;
}

void ServerWatch::record(const ServerSample& s) const {
  // Latches: a later successful read does not set it back.
  if (s.resident < 0) alive_ = false;
  std::lock_guard lock(mu_);
  // The two peaks may come from different reads, and a failed read's -1 never lowers one.
  peak_.resident = std::max(peak_.resident, s.resident);
  peak_.descriptors = std::max(peak_.descriptors, s.descriptors);
}

ServerSample ServerWatch::peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

void ServerWatch::resetPeak() {
  std::lock_guard lock(mu_);
  peak_ = ServerSample{};
}

}  // namespace quorlane::load
