#include "handler/cluster_reads.hpp"

#include "util/log.hpp"

namespace quorlane::handler {

ClusterReads::~ClusterReads() { closing_.store(true, std::memory_order_release); }

void ClusterReads::noteLate(const std::string& what, std::chrono::milliseconds bound) {
  std::lock_guard lock(noteMu_);
  // One line per outage, not one per login: the rest are counted.
  if (lateRun_++ == 0) {
    spdlog::warn(
        "Cluster: Redis did not answer a read of {} within {} ms; answering without the other instances",
        what, bound.count());
  }
}

void ClusterReads::noteAnswered() {
  std::lock_guard lock(noteMu_);
  if (lateRun_ == 0) return;
  spdlog::info("Cluster: Redis answers reads again; {} reads were answered without the other instances",
               lateRun_);
  lateRun_ = 0;
}

}  // namespace quorlane::handler
