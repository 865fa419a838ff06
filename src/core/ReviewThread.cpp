/*
 * Converts a review thread and its comments between JSON and the records, and measures how much
 * text a thread holds without encoding it.
 */
#include "core/ReviewThread.h"

namespace quillet {

ReviewThread::Comment ReviewThread::Comment::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return Comment{
        required<std::string>(json, "id"),
        required<std::string>(json, "author"),
        required<SharedText>(json, "body"),
        required<std::string>(json, "createdAt"),
    };
}

nlohmann::json ReviewThread::Comment::toJson() const
{
    return {{"id", id}, {"author", author}, {"body", body}, {"createdAt", createdAt}};
}

ReviewThread ReviewThread::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // Positional, in member order. Unlike a draft's, a thread's "line" is optional; without it
    // anchor() finds no place for the thread.
    return ReviewThread{
        required<std::string>(json, "id"),           required<std::string>(json, "path"),
        optional<std::int64_t>(json, "line"),        optional<std::int64_t>(json, "startLine"),
        required<LineSelection::Side>(json, "side"), required<bool>(json, "isResolved"),
        required<bool>(json, "isOutdated"),          required<std::vector<Comment>>(json, "comments"),
    };
}

std::size_t ReviewThread::textBytes() const
{
    // Counts raw string lengths only, leaving out keys, numbers and flags. An id of 4 bytes, a
    // path of 8 and one comment of 2, 5, 10 and 20 bytes give 49; escaping in JSON can only add to
    // that.
    std::size_t bytes = id.size() + path.size();
    for (const auto& comment : comments) {
        bytes += comment.id.size() + comment.author.size() + comment.body.size() + comment.createdAt.size();
    }
    return bytes;
}

nlohmann::json ReviewThread::toJson() const
{
    nlohmann::json json = {{"id", id}, {"path", path}};
    putOptional(json, "line", line);
    putOptional(json, "startLine", startLine);
    json["side"] = LineSelection::sideName(side);
    json["isResolved"] = isResolved;
    json["isOutdated"] = isOutdated;
    // The array keeps the order of the vector, which matters because the first comment stands for
    // the thread on its card.
    json["comments"] = encodeJson(comments);
    return json;
}

} // namespace quillet
