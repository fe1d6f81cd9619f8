#pragma once
// One probe connection per instance of a run, on one io context of the
// pool: a heartbeat at a time, every half second, judged by an
// InstanceWatch. When an instance is judged dropped the probe tells the
// caller once, on the probe's context; the caller lets that instance's
// players go. Which instances are dropped can be read from any thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/results.hpp"
#include "report.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

// The counter, one per worker process, that says instance `i` was dropped.
std::string droppedInstanceKey(std::size_t i);
// How many instances some worker judged dropped.
std::size_t droppedInstances(const Results& results);
// The report's rows on dropped instances and what they cost: `players`
// names those cut with them ("players", "members"); the matches lost are
// shown when the scenario plays matches. The check fails when any dropped.
void reportDroppedInstances(Report& report, const Results& results, std::size_t instances,
                            const std::string& players, bool matches);

class InstanceProbe {
 public:
  InstanceProbe(boost::asio::io_context& io, const std::vector<Target>& instances,
                std::function<void(std::size_t instance)> onDropped);
  ~InstanceProbe();
  InstanceProbe(const InstanceProbe&) = delete;
  InstanceProbe& operator=(const InstanceProbe&) = delete;

  // Connects and starts probing; call from outside the pool, once it runs.
  // Probing goes on until the pool stops; destroy the probe after that.
  void start();

  bool dropped(std::size_t instance) const;
  std::size_t droppedCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorlane::load
