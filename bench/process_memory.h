// Resident memory of a process as the kernel reports it (VmRSS in /proc/<pid>/status).
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace bench {

// VmRSS of process `pid` in KiB (0 means this process), or -1 when it cannot be read.
int64_t residentKiB(pid_t pid = 0);

}  // namespace bench
