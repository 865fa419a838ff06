#pragma once

#include "review/ReviewWindowKey.h"

#include <optional>
#include <string>
#include <vector>

namespace quillet {

class NativeWorkspace;
class ReviewPageCoordinator;

// Starts the self-check mode a run asks for, from the diff page's first
// "ready" in a web view. The flags are looked at in this order, and the
// first one present decides: "--smoke-test", "--agent-smoke-test",
// "--live-smoke-test", "--windows-smoke-test". The windows mode runs only
// in the window of the run's initial review; any other window's page is
// claimed all the same and starts nothing.
namespace SelfCheckLauncher {

enum class Mode { none, sample, agent, live, windows };

// The mode the run's arguments ask for.
Mode modeFor(const std::vector<std::string>& arguments);

// The coordinator's self-check hook: claims the page for the mode the
// process was launched in and starts it as a task on the main loop. False
// when no mode is asked for. A mode ends the process, so only the launch
// arguments count: arguments a test stands in never start one.
bool start(ReviewPageCoordinator& coordinator, NativeWorkspace& workspace);

} // namespace SelfCheckLauncher

} // namespace quillet
