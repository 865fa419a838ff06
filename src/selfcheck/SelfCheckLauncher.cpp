/*
 * Turns the launch flags into one mode and spawns that mode's task, which is handed shared
 * ownership of the coordinator because it goes on after start() has returned. The return value
 * says whether the page is claimed, not whether a task was started.
 */
#include "selfcheck/SelfCheckLauncher.h"

#include "app/NativeWorkspace.h"
#include "core/NativeRun.h"
#include "selfcheck/AgentSmokeTest.h"
#include "selfcheck/LiveEngineSmokeTest.h"
#include "selfcheck/WebKitSmokeTest.h"
#include "selfcheck/WindowsSmokeTest.h"
#include "window/ReviewPageCoordinator.h"

namespace quillet::SelfCheckLauncher {

Mode modeFor(const std::vector<std::string>& arguments)
{
    // The order of these tests settles a run with several flags: "--live-smoke-test --smoke-test"
    // gives the sample mode, wherever the flags stand.
    if (NativeRun::hasFlag(arguments, "--smoke-test")) {
        return Mode::sample;
    }
    if (NativeRun::hasFlag(arguments, "--agent-smoke-test")) {
        return Mode::agent;
    }
    if (NativeRun::hasFlag(arguments, "--live-smoke-test")) {
        return Mode::live;
    }
    if (NativeRun::hasFlag(arguments, "--windows-smoke-test")) {
        return Mode::windows;
    }
    return Mode::none;
}

bool start(ReviewPageCoordinator& coordinator, NativeWorkspace& workspace)
{
    const auto self = coordinator.shared_from_this();
    switch (modeFor(NativeRun::launchArguments())) {
    case Mode::none:
        return false;
    case Mode::sample:
        spawn(runWebKitSmokeTest(self));
        return true;
    case Mode::live:
        spawn(runLiveEngineSmokeTest(self, workspace.browser()));
        return true;
    case Mode::agent:
        spawn(runAgentSmokeTest(self));
        return true;
    case Mode::windows:
        // Judged per window: the windows this mode opens itself start
        // nothing.
        if (self->model()->windowKey() == workspace.initialReviewKey()) {
            // Without the key test above, the second window this mode opens would start a second
            // run beside the first.
            spawn(runWindowsSmokeTest(self, workspace));
        }
        return true;
    }
    return false;
}

} // namespace quillet::SelfCheckLauncher
