#pragma once

#include <string>

namespace quillet {

// Ends a self-check run that takes too long. Once started it cannot be
// stopped: a self-check that finishes in time ends the process itself.
class Watchdog {
public:
    Watchdog() = delete;

    // Arms a timer on the default main context; when `limitSeconds` have
    // passed it writes its FAIL line to standard error and ends the process
    // with status 1. Tests pass short limits.
    static void start(double limitSeconds);

    // "FAIL: Quillet App smoke test exceeded 45 seconds." for a limit of 45.
    static std::string failLine(double limitSeconds);
};

} // namespace quillet
