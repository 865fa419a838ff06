/*
 * Reads and writes a private note as JSON and finds its place on a review snapshot's diff. The
 * note keeps the path and lines it was stored with, while the optional anchor holds the lines that
 * selection() uses on the current diff. filePath() needs no anchor and answers only with a file.
 * Both lookups give nothing for a snapshot of another repository or pull request.
 */
#include "discussion/PrivateReviewNote.h"

#include "core/JsonDecode.h"
#include "review/ReviewSnapshot.h"

namespace quillet {

PrivateReviewNote::Anchor PrivateReviewNote::Anchor::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return Anchor{required<std::int64_t>(json, "line"), optional<std::int64_t>(json, "startLine")};
}

nlohmann::json PrivateReviewNote::Anchor::toJson() const
{
    nlohmann::json json = {{"line", line}};
    putOptional(json, "startLine", startLine);
    return json;
}

PrivateReviewNote PrivateReviewNote::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // The values are matched to the fields by position, so this order must follow the struct's
    // declaration. Swapping two strings, such as commitSha and createdAt, would still compile and
    // mix up the data.
    return PrivateReviewNote{
        required<std::string>(json, "id"),
        required<std::string>(json, "repoId"),
        required<std::int64_t>(json, "prNumber"),
        required<std::string>(json, "path"),
        required<std::int64_t>(json, "line"),
        optional<std::int64_t>(json, "startLine"),
        required<LineSelection::Side>(json, "side"),
        required<std::string>(json, "body"),
        required<std::string>(json, "commitSha"),
        required<bool>(json, "done"),
        required<std::string>(json, "createdAt"),
        optional<std::string>(json, "doneAt"),
        optional<Anchor>(json, "anchor"),
    };
}

nlohmann::json PrivateReviewNote::toJson() const
{
    nlohmann::json json = {{"id", id}, {"repoId", repoId}, {"prNumber", prNumber}, {"path", path}, {"line", line}};
    putOptional(json, "startLine", startLine);
    json["side"] = LineSelection::sideName(side);
    json["body"] = body;
    json["commitSha"] = commitSha;
    json["done"] = done;
    json["createdAt"] = createdAt;
    putOptional(json, "doneAt", doneAt);
    putOptional(json, "anchor", anchor);
    return json;
}

std::optional<std::string> PrivateReviewNote::filePath(const ReviewSnapshot& snapshot) const
{
    if (repoId != snapshot.scope.repoId || prNumber != snapshot.scope.prNumber) {
        return std::nullopt;
    }
    // Current paths are searched before old ones. If a.cpp was renamed to b.cpp and a new a.cpp
    // was added, a note on a.cpp stays with the new a.cpp.
    for (const auto& file : snapshot.diff.files) {
        if (file.path == path) {
            return file.path;
        }
    }
    // Reached only when no file has the note's path now; a renamed file is then returned under its
    // current path.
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
