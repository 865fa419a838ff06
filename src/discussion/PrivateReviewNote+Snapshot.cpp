// The note seen from a review snapshot: these need the review model, which
// the engine, sharing the note's record and codec, does not have.

#include "core/PrivateReviewNote.h"

#include "review/ReviewSnapshot.h"

namespace quillet {

std::optional<std::string> PrivateReviewNote::filePath(const ReviewSnapshot& snapshot) const
{
    if (repoId != snapshot.scope.repoId || prNumber != snapshot.scope.prNumber) {
        return std::nullopt;
    }
    for (const auto& file : snapshot.diff.files) {
        if (file.path == path) {
            return file.path;
        }
    }
    for (const auto& file : snapshot.diff.files) {
        if (file.oldPath && *file.oldPath == path) {
            return file.path;
        }
    }
    return std::nullopt;
}

std::optional<LineSelection> PrivateReviewNote::selection(const ReviewSnapshot& snapshot) const
{
    if (repoId != snapshot.scope.repoId || prNumber != snapshot.scope.prNumber || !anchor) {
        return std::nullopt;
    }
    for (const auto& file : snapshot.diff.files) {
        if (file.path == path || (file.oldPath && *file.oldPath == path)) {
            LineSelection lines{file.path, anchor->startLine.value_or(anchor->line), anchor->line, side};
            if (snapshot.accepts(lines)) {
                return lines;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace quillet
