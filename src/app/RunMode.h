#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The flags the shell reads from the command line. Every flag is a whole
// argument matched exactly; "--repo" and "--pr" take the argument after them.
struct RunMode {
    bool verifyPackage = false;
    bool smokeTest = false;
    bool liveSmokeTest = false;
    bool windowsSmokeTest = false;
    bool agentSmokeTest = false;
    bool screenshot = false;
    // One of the check flags or --screenshot, see NativeRun::isVerification.
    bool verification = false;
    std::optional<std::string> repo;
    std::optional<std::string> pr;

    static RunMode fromArguments(const std::vector<std::string>& arguments);
    // The mode of this process.
    static RunMode current();

    // How long a self-check may run before the watchdog ends it: 900 seconds
    // for the agent check, 420 for the windows and live checks, 45 for the
    // sample check; none without a self-check flag.
    std::optional<int> watchdogLimitSeconds() const;
};

} // namespace quillet
