#pragma once

#include "methods/PullRequestScope.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quillet::host {

struct EngineContext;

// When TESSARY_DUMP names a file, the pull request opened last for a review
// is written there as a review snapshot, the file the application's "Open
// Review Snapshot…" reads: scope, diff, threads and checks. The diff is
// the one the review asks for, not built a second time, so the snapshot
// is written once the review has its diff; an export of a pull request
// opened earlier that finishes later is left out. The file is replaced
// whole (never seen half written) and readable by its owner only. The work
// runs beside the review: a failure is logged, and the review never waits
// for it or fails with it.
void dumpReviewSnapshot(EngineContext& context, PullRequestScope scope);

// Whether the pull request opened last waits for the diff of `scopeKey`.
bool reviewSnapshotAwaits(const std::string& scopeKey);
// Hands that diff ("get_diff"'s result without whitespace changes ignored,
// as the JSON text of its answer) to the waiting export.
void exportReviewSnapshot(EngineContext& context, const std::string& scopeKey,
                          std::shared_ptr<const std::string> diffText);

} // namespace quillet::host
