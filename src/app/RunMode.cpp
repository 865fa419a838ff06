/*
 * Turns the command line into a plain set of flags and values, and derives from those flags how
 * long a self-check may run.
 */
#include "app/RunMode.h"

#include "core/NativeRun.h"

namespace quillet {

RunMode RunMode::fromArguments(const std::vector<std::string>& arguments)
{
    RunMode mode;
    mode.verifyPackage = NativeRun::hasFlag(arguments, "--verify-package");
    mode.smokeTest = NativeRun::hasFlag(arguments, "--smoke-test");
    mode.liveSmokeTest = NativeRun::hasFlag(arguments, "--live-smoke-test");
    mode.windowsSmokeTest = NativeRun::hasFlag(arguments, "--windows-smoke-test");
    mode.agentSmokeTest = NativeRun::hasFlag(arguments, "--agent-smoke-test");
    mode.screenshot = NativeRun::hasFlag(arguments, "--screenshot");
    mode.verification = NativeRun::isVerification(arguments);
    mode.repo = NativeRun::valueAfter(arguments, "--repo");
    mode.pr = NativeRun::valueAfter(arguments, "--pr");
    return mode;
}

RunMode RunMode::current()
{
    return fromArguments(NativeRun::arguments());
}

std::optional<int> RunMode::watchdogLimitSeconds() const
{
    // A run with only --screenshot or --verify-package ends here without a limit.
    if (!windowsSmokeTest && !agentSmokeTest && !smokeTest && !liveSmokeTest) {
        return std::nullopt;
    }
    // The longest limit is tested first, so it wins when flags are combined: --agent-smoke-test
    // with --smoke-test gives 900, not 45.
    if (agentSmokeTest) {
        return 900;
    }
    if (windowsSmokeTest || liveSmokeTest) {
        return 420;
    }
    return 45;
}

} // namespace quillet
