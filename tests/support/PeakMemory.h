#pragma once

// A process's peak resident memory, for tests that bound what a flood or a
// hostile input may make it hold.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace quillet::test {

// Peak resident memory of the process in kB (VmHWM), or -1 once it is gone.
inline long peakMemoryKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

} // namespace quillet::test
