#pragma once

// The engine's requests about one review's diff, typed: the diff and its
// files' texts, the viewed marks, what the reviewer looks at, the overview
// and the commit ranges. Each sends its method through a request function at
// once and reads the answer into its record; it fails as the request function
// does (EngineFailure, the decoder's error, a CancellationError).

#include "core/CommitRangeRecords.h"
#include "core/DiffRecords.h"
#include "core/JsonParse.h"
#include "core/PROverviewRecord.h"
#include "core/ViewedSync.h"
#include "engine/EngineRequest.h"

#include <memory>
#include <optional>
#include <string>

namespace quillet::engine {

// The diff of the review `scopeKey`, optionally ignoring changes of white
// space only.
Task<DiffPayload> getDiff(const EngineRequest& request, const std::string& scopeKey, bool ignoreWhitespace = false);
// The same diff with its result handed to `reader` as the answer is parsed
// (see EngineClient::call), for answers too long to hold twice.
Task<JSONValue> getDiff(std::shared_ptr<EngineClient> client, EngineRequestPath path, const std::string& scopeKey,
                        std::shared_ptr<JsonValueReader> reader);
// The revisions of a commit range that a file's texts are read at.
struct ContentRevisions {
    std::string oldRev;
    std::string newRev;
};

// The old and new texts of `path`, at the review's own revisions or at `range`.
Task<FileContents> getFileContents(const EngineRequest& request, const std::string& scopeKey, const std::string& path,
                                   const std::optional<ContentRevisions>& range = std::nullopt);

Task<ViewedSync> syncViewed(const EngineRequest& request, const std::string& scopeKey);
// The answer is true or null.
Task<void> setViewed(const EngineRequest& request, const std::string& scopeKey, const std::string& path, bool viewed);
// What the reviewer looks at, for the agent; a selection that cannot be
// encoded is left out. The answer is true or null.
Task<void> reportViewState(const EngineRequest& request, const std::string& scopeKey,
                           const std::optional<std::string>& recentFile, const std::optional<LineSelection>& selection);
// None when the review has no overview yet.
Task<std::optional<PROverviewRecord>> getOverview(const EngineRequest& request, const std::string& scopeKey);

Task<CommitCatalog> listCommits(const EngineRequest& request, const std::string& scopeKey);
// The changes after `from` up to `to`.
Task<CommitRangeDiff> getRangeDiff(const EngineRequest& request, const std::string& scopeKey, const std::string& from,
                                   const std::string& to, bool includeBaseMerges, bool ignoreWhitespace);

} // namespace quillet::engine
