#pragma once

// A process's peak resident memory, for tests that bound what a flood or a
// hostile input may make it hold.

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace quillet::test {

// A figure of the process's status in kB ("VmHWM:", "VmRSS:"), or -1 once
// it is gone.
inline long statusMemoryKb(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

// Peak resident memory of the process in kB (VmHWM), or -1 once it is gone.
inline long peakMemoryKb(pid_t pid)
{
    return statusMemoryKb(pid, "VmHWM:");
}

// Starts this process's peak afresh from its resident memory now, so that a
// test sees the peak of its own step rather than of the tests before it in
// the same process; false when the kernel refuses.
inline bool resetOwnPeakMemory()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.close();
    return !refs.fail();
}

} // namespace quillet::test
