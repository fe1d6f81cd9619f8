#pragma once
// Worker processes. One process may hold only as many connections as its
// descriptor limit allows, so the controller forks workers, gives each a
// share of the connections, and adds up what they report. The controller
// itself opens no connection: it reads the server's /proc entries, talks to
// the admin API and prints the result.

#include <functional>
#include <string>
#include <vector>

#include "core/results.hpp"
#include "util/json.hpp"

namespace quorlane::load {

struct Share {
  std::size_t worker = 0;
  std::size_t workers = 1;
  std::size_t first = 0;  // index of this share's first connection (or room)
  std::size_t count = 0;
};

// A worker's side of its pipes to the controller.
class WorkerChannel {
 public:
  WorkerChannel(int toController, int fromController) : out_(toController), in_(fromController) {}
  // A line of progress for the controller (e.g. {"ready":true}).
  void note(const util::Json& line);
  // Blocks until the controller calls `Workers::release`.
  void waitRelease();

 private:
  int out_;
  int in_;
};

class Workers {
 public:
  using Work = std::function<Results(const Share&, WorkerChannel&)>;
  using OnNote = std::function<void(std::size_t worker, const util::Json& line)>;

  // Forks `count` workers splitting `total` items; call before any thread
  // of this process is started.
  Workers(std::size_t count, std::size_t total, const Work& work);
  // Waits for every worker's results, passing each other line to `onNote`
  // (on this thread). A worker that dies without reporting is an error.
  Results collect(const OnNote& onNote);
  void release();
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<int> pids_;
  std::vector<int> fromWorkers_;
  std::vector<int> toWorkers_;
};

// Raises this process's open-file limit to its hard limit; returns it.
std::size_t raiseDescriptorLimit();

}  // namespace quorlane::load
