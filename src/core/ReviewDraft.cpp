/*
 * Converts a draft comment between JSON and its record; author type and state stay plain strings,
 * so values this code doesn't know pass through unchanged.
 */
#include "core/ReviewDraft.h"

#include "core/JsonDecode.h"

namespace quillet {

ReviewDraft ReviewDraft::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // Filled by position in member order. The values are decoded left to right, so with several
    // bad keys the first one listed decides the error.
    return ReviewDraft{
        required<std::string>(json, "id"),         required<std::string>(json, "scopeKey"),
        required<std::string>(json, "path"),       required<std::int64_t>(json, "line"),
        optional<std::int64_t>(json, "startLine"), required<LineSelection::Side>(json, "side"),
        required<std::string>(json, "body"),       required<std::string>(json, "authorType"),
        required<std::string>(json, "state"),      optional<std::string>(json, "replyToThreadId"),
        required<std::string>(json, "createdAt"),
    };
}

nlohmann::json ReviewDraft::toJson() const
{
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    nlohmann::json json = {{"id", id}, {"scopeKey", scopeKey}, {"path", path}, {"line", line}};
    putOptional(json, "startLine", startLine);
    json["side"] = LineSelection::sideName(side);
    json["body"] = body;
    json["authorType"] = authorType;
    json["state"] = state;
    putOptional(json, "replyToThreadId", replyToThreadId);
    json["createdAt"] = createdAt;
    return json;
}

} // namespace quillet
