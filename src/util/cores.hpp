#pragma once
// How many cores this process may run on.

namespace quorlane::util {

// The processors the calling thread's affinity mask allows (taskset, a
// container's cpuset, systemd's CPUAffinity=), at least one. The count of
// online processors would put a loop on every core of the machine, however
// few of them the server is given, and its loops would then take turns on
// the cores it has.
unsigned coresAvailable();

}  // namespace quorlane::util
