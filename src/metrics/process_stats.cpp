/*
 * Takes one snapshot of the process's memory, descriptors, CPU time and start time. Each figure
 * fails by itself: an optional one stays empty and CPU time stays zero, while the rest are still
 * filled in. Only the start time is kept between calls.
 */
#include "metrics/process_stats.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace quorlane::metrics {

namespace {

// Taken when the program is loaded, before main runs.
const double kStartTime =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

std::optional<std::uint64_t> residentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return std::nullopt;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  // Both fields count pages, hence the multiplication below: 2500 resident pages of 4096 bytes
  // give 10240000.
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (read != 2 || page <= 0) return std::nullopt;
  return resident * static_cast<std::uint64_t>(page);
}

std::optional<std::uint64_t> openDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips "." and "..", which are not descriptors.
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  // Less the one this listing held open.
  return n > 0 ? n - 1 : 0;
}

}  // namespace

ProcessStats readProcessStats() {
  ProcessStats s;
  s.residentBytes = residentBytes();
  s.openDescriptors = openDescriptors();
  rlimit limit{};
  // This is the soft limit. With no limit set there is no number to give, so the field stays
  // empty, as after a failed call.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    s.maxDescriptors = static_cast<std::uint64_t>(limit.rlim_cur);
  }
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    s.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  s.startTime = kStartTime;
  return s;
}

}  // namespace quorlane::metrics
