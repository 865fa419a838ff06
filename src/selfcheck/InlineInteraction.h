#pragma once

#include "core/DiffRecords.h"
#include "core/Task.h"

#include <string>

namespace quillet {

class ReviewPageCoordinator;

// Acting in the diff page the way a reviewer does, for the self-checks:
// what the page then posts goes through the real bridge into the real
// models, where the calling mode checks the outcome. Each fails with an
// EngineFailure naming the stage that did not get through, or with the
// page's own error; none writes a line.
namespace InlineInteraction {

inline constexpr const char* kMissingView = "Missing diff view";
inline constexpr const char* kGutterFailed = "Pierre\u2019s gutter + did not open the shared composer";
inline constexpr const char* kComposerFailed = "The shared inline composer could not submit ";
inline constexpr const char* kViewedFailed = "Header viewed state did not persist";
inline constexpr const char* kEditFailed = "Inline editing did not save";

// Focuses `selection`, waits for the page to show it, opens the shared
// composer from the file's gutter "+", types `body` and presses the
// composer button titled `button`.
Task<void> submitInlineSmoke(ReviewPageCoordinator& coordinator, LineSelection selection, std::string body,
                             std::string button);

// Ticks or clears the file's "Viewed" checkbox in the page, then waits
// until the model has saved the mark and the page's header and code agree.
Task<void> clickViewedSmoke(ReviewPageCoordinator& coordinator, std::string path, bool viewed);

// Presses Edit on the inline card `id`, replaces its text and saves it.
// The caller makes sure the card is shown.
Task<void> editInlineSmoke(ReviewPageCoordinator& coordinator, std::string id, std::string body);

} // namespace InlineInteraction

} // namespace quillet
