/*
 * Converts the reviewer's earlier threads, and the record that lists them, between JSON and
 * structs. Both decoders require an object before they read any key, and both encoders pass
 * optional fields through putOptional, apart from the fields that are always written.
 */
#include "core/FeedbackRecords.h"

#include "core/JsonDecode.h"

namespace quillet {

FeedbackThread FeedbackThread::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // Filled by position, row by row: the four neighbouring strings from `firstBody` to `lastAt`
    // could be swapped without a compile error.
    return FeedbackThread{
        required<std::string>(json, "threadId"),   required<std::string>(json, "path"),
        optional<std::int64_t>(json, "line"),      required<LineSelection::Side>(json, "side"),
        required<std::string>(json, "firstBody"),  required<std::string>(json, "lastBody"),
        required<std::string>(json, "lastAuthor"), required<std::string>(json, "lastAt"),
        required<bool>(json, "resolved"),          required<bool>(json, "outdated"),
        required<bool>(json, "authorReplied"),     optional<bool>(json, "codeChanged"),
    };
}

nlohmann::json FeedbackThread::toJson() const
{
    nlohmann::json json = {{"threadId", threadId}, {"path", path}};
    putOptional(json, "line", line);
    // The side travels as its name, not as the enum's number. nlohmann keeps object keys sorted,
    // so the order of these assignments does not affect the output.
    json["side"] = LineSelection::sideName(side);
    json["firstBody"] = firstBody;
    json["lastBody"] = lastBody;
    json["lastAuthor"] = lastAuthor;
    json["lastAt"] = lastAt;
    json["resolved"] = resolved;
    json["outdated"] = outdated;
    json["authorReplied"] = authorReplied;
    putOptional(json, "codeChanged", codeChanged);
    return json;
}

PreviousFeedback PreviousFeedback::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return PreviousFeedback{required<std::string>(json, "viewer"), optional<std::string>(json, "sinceCommit"),
                            required<std::vector<FeedbackThread>>(json, "threads")};
}

nlohmann::json PreviousFeedback::toJson() const
{
    nlohmann::json json = {{"viewer", viewer}};
    putOptional(json, "sinceCommit", sinceCommit);
    json["threads"] = encodeJson(threads);
    return json;
}

} // namespace quillet
