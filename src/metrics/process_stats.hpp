#pragma once
// What the operating system says about this process, for the metrics page.
// Read from /proc, which is in memory: no disk is touched.

#include <cstdint>
#include <optional>

namespace quorlane::metrics {

struct ProcessStats {
  std::optional<std::uint64_t> residentBytes;
  std::optional<std::uint64_t> openDescriptors;
  std::optional<std::uint64_t> maxDescriptors;
  double cpuSeconds = 0;
  // Seconds since the Unix epoch.
  double startTime = 0;
};

ProcessStats readProcessStats();

}  // namespace quorlane::metrics
