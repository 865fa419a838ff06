#pragma once

// Snapshots and models for the review model's tests.

#include "core/Task.h"
#include "review/ReviewModel.h"
#include "support/Wait.h"

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

inline DiffFile diffFile(std::string path)
{
    DiffFile file;
    file.path = std::move(path);
    file.status = "modified";
    file.additions = 1;
    return file;
}

// A modified file with these line counts.
inline DiffFile changedFile(std::string path, std::int64_t additions, std::int64_t deletions)
{
    DiffFile file = diffFile(std::move(path));
    file.additions = additions;
    file.deletions = deletions;
    return file;
}

// A snapshot of pull request #7 whose diff lists `paths` in that order.
inline ReviewSnapshot snapshotWith(const std::vector<std::string>& paths, const std::string& key = "s1-key")
{
    ReviewSnapshot snapshot;
    snapshot.scope = ReviewScope{key, "repo-1", 7, "base-sha", "head-sha", "merge-base-sha"};
    snapshot.diff.scopeKey = key;
    for (const auto& path : paths) {
        snapshot.diff.files.push_back(diffFile(path));
    }
    return snapshot;
}

// A client whose every request fails at connect: sub-model loads end at once
// with an error and nothing waits for a process.
inline std::shared_ptr<EngineClient> unreachableEngine()
{
    return EngineClient::create("/nonexistent/quillet-host", g_get_tmp_dir());
}

} // namespace quillet::test
