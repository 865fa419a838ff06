#pragma once

#include "core/Task.h"

#include <memory>

namespace quillet {

class NativeWorkspace;
class ReviewPageCoordinator;

// The self-check of "--windows-smoke-test": review windows side by side in
// one process. From the initial review's window (opened by the start-up from
// "--repo" and "--pr") it opens the pull request of "--second-pr" in a
// window of its own, asks for it again, closes and reopens the browser and
// the second window, closes every window and brings the browser back
// through the reopen path, checking throughout that one engine process
// serves them all. Drives `workspace` as the menus would. Writes its PASS
// lines and ends the process: status 0 after the last one, or 1 after its
// one FAIL line, the engine stopped first either way. Never returns.
Task<void> runWindowsSmokeTest(std::shared_ptr<ReviewPageCoordinator> coordinator, NativeWorkspace& workspace);

} // namespace quillet
