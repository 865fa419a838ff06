#pragma once

#include "core/DiffRecords.h"
#include "core/Task.h"

#include <memory>
#include <optional>

namespace quillet {

class PRBrowserModel;
class ReviewPageCoordinator;
struct ReviewSnapshot;

// The self-check of "--live-smoke-test": one real review window, opened by
// the start-up from "--repo" and "--pr", driven end to end against the real
// engine and the diff page. `browser` is the pull-request list the opened
// pull request must appear in. Writes its PASS lines and ends the process:
// status 0 after the last one, or 1 after its one FAIL line, the engine
// stopped first either way. Never returns.
Task<void> runLiveEngineSmokeTest(std::shared_ptr<ReviewPageCoordinator> coordinator,
                                  std::shared_ptr<PRBrowserModel> browser);

// The lines the live check writes its draft and note on: the first line of
// the first hunk of the first textual file whose new side is not empty.
std::optional<LineSelection> smokeDraftSelection(const ReviewSnapshot& snapshot);

} // namespace quillet
