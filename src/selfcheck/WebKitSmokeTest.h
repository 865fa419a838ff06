#pragma once

#include "core/Task.h"

#include <memory>

namespace quillet {

class ReviewPageCoordinator;

// The self-check of "--smoke-test": the preview window's sample review,
// offline, driven through the real diff page, sidebar outline and models.
// Writes its PASS lines and ends the process: status 0 after the last one,
// or 1 after its one FAIL line. Never returns.
Task<void> runWebKitSmokeTest(std::shared_ptr<ReviewPageCoordinator> coordinator);

} // namespace quillet
