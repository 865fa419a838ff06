#pragma once

#include "methods/PullRequestScope.h"

namespace quillet::host {

struct EngineContext;

// When TESSARY_DUMP names a file, each pull request opened for a review is
// written there as a review snapshot, the file the application's "Open
// Review Snapshot…" reads: scope, diff, threads and checks. The file is
// replaced whole (never seen half written) and readable by its owner only.
// The work runs beside the review: a failure is logged, and the review
// never waits for it or fails with it.
void dumpReviewSnapshot(EngineContext& context, PullRequestScope scope);

} // namespace quillet::host
