#pragma once

// Figures the benchmarks read from /proc: a process's memory and the
// machine's load, printed beside a run so that a busy machine shows.

#include "support/PeakMemory.h"

#include <cstdio>
#include <string>

namespace quillet::bench {

// A figure of a process's status ("VmHWM:", "VmRSS:") in MB, or 0 when the
// process is gone.
inline double statusMB(int pid, const std::string& field)
{
    const long kb = test::statusMemoryKb(pid, field);
    return kb < 0 ? 0 : double(kb) / 1024.0;
}

// Peak resident memory of a process in MB, or 0 when it is gone.
inline double peakMB(int pid)
{
    return statusMB(pid, "VmHWM:");
}

// Resident memory of a process in MB, or 0 when it is gone.
inline double residentMB(int pid)
{
    return statusMB(pid, "VmRSS:");
}

// The machine's load average over the last minute, or -1 when unknown.
inline double loadAverage()
{
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = -1;
        }
        std::fclose(file);
    }
    return load;
}

} // namespace quillet::bench
