/*
 * Converts a private note and its optional anchor between JSON and the records. Both directions
 * must use the same key names, or a note would not survive the round trip.
 */
#include "core/PrivateReviewNote.h"

#include "core/JsonDecode.h"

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
    // The values fill the struct by position, so their order must match the members' declaration
    // order. Neighbours often share a type: swapping "id" and "repoId" would still compile and mix
    // up the fields.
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
    // The side goes out as the name sideName() gives it, not as the enum's number, so reordering
    // the enum cannot change the stored form.
    json["side"] = LineSelection::sideName(side);
    json["body"] = body;
    json["commitSha"] = commitSha;
    json["done"] = done;
    json["createdAt"] = createdAt;
    putOptional(json, "doneAt", doneAt);
    putOptional(json, "anchor", anchor);
    return json;
}

} // namespace quillet
