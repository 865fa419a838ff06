#pragma once

// This process's resident memory as the kernel counts it, in MB: what the
// benchmark trace writes for the application and for the platform's floor
// program alike, so the two figures are read the same way.

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace quillet {

struct ResidentMemory {
    double now = -1;  // VmRSS; -1 when unreadable
    double peak = -1; // VmHWM; -1 when unreadable
};

// `pid`'s, or this process's when none is given; -1 figures once the
// process is gone (or is a zombie: its memory is already given back).
inline ResidentMemory residentMemory(pid_t pid = 0)
{
    ResidentMemory memory;
    const std::string path = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
    std::FILE* status = std::fopen(path.c_str(), "r");
    if (status == nullptr) {
        return memory;
    }
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        long kilobytes = 0;
        if (std::sscanf(line, "VmRSS: %ld kB", &kilobytes) == 1) {
            memory.now = double(kilobytes) / 1024.0;
        } else if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) {
            memory.peak = double(kilobytes) / 1024.0;
        }
    }
    std::fclose(status);
    return memory;
}

} // namespace quillet
