#pragma once

#include "core/Task.h"

namespace quillet {

class ReviewPageCoordinator;

// What the self-checks share with a screenshot export: waiting until the
// diff page shows the review its model displays. A namespace without state.
namespace ScreenshotExporter {

inline constexpr const char* kViewUnavailable = "The diff view is unavailable.";
inline constexpr const char* kReviewChanged = "The review changed during screenshot export.";
inline constexpr const char* kNotRendered = "The current review didn't finish rendering for screenshot export.";

// Up to 300 rounds of 100 ms: done when the page's `main` carries the
// displayed scope key, its fonts have loaded, code lines exist (unless the
// patch has no hunk, which shows none) and no error is shown. Fails with the
// model's error, when the displayed review changes scope, with a script's
// error, or with kNotRendered after the last round.
Task<void> waitForRenderer(ReviewPageCoordinator& coordinator);

} // namespace ScreenshotExporter

} // namespace quillet
