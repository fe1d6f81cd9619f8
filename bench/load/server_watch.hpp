#pragma once
// Reads a server's resident memory and open descriptors from /proc on a
// thread of its own, a few times a second, and keeps the peaks: a spike
// between two reads the caller makes would otherwise go unseen.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quorlane::load {

struct ServerSample {
  std::int64_t resident = -1;     // bytes; -1 when the process is gone
  std::int64_t descriptors = -1;  // entries of /proc/<pid>/fd
};

class ServerWatch {
 public:
  ServerWatch(int pid, std::chrono::milliseconds period);
  ~ServerWatch();
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  // Reads the server now (on the caller's thread).
  ServerSample now() const;
  // The highest of every read so far, now's included.
  ServerSample peak() const;
  // Forgets the peaks (e.g. once a baseline is taken).
  void resetPeak();
  // False once a read found the process gone.
  bool alive() const { return alive_.load(); }

 private:
  void record(const ServerSample& s) const;

  int pid_;
  std::chrono::milliseconds period_;
  mutable std::mutex mu_;
  mutable ServerSample peak_;
  mutable std::atomic<bool> alive_{true};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorlane::load
