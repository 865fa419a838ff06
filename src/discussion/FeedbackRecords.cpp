/*
 * Turns feedback threads, a viewer's set of them and verdicts into JSON and back. Each toJson
 * writes the keys its fromJson reads, so a renamed key has to change in both. A PreviousFeedback
 * nests its threads, while a FeedbackVerdict refers to a thread by id and carries its verdict as
 * the text from rawValue.
 */
#include "discussion/FeedbackRecords.h"

#include "core/JsonDecode.h"

#include <array>

namespace quillet {

FeedbackThread FeedbackThread::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // Values go to members by position, not by name. Neighbours often share a type, so swapping
    // two of them, say resolved and outdated, still compiles and exchanges their meaning.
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

namespace {
// The candidates fromJson tries. A new enumerator belongs here as well as in the two switches, or
// its text is refused on reading although toJson can write it.
constexpr std::array<FeedbackVerdict::Verdict, 5> allVerdicts = {
    FeedbackVerdict::Verdict::addressed, FeedbackVerdict::Verdict::partlyAddressed,
    FeedbackVerdict::Verdict::notAddressed, FeedbackVerdict::Verdict::authorDisagrees,
    FeedbackVerdict::Verdict::unclear};
}

// The spelling used in JSON, for writing and for matching on reading: after a string is altered,
// JSON holding the old one no longer reads.
const char* FeedbackVerdict::rawValue(Verdict verdict)
{
    switch (verdict) {
    case Verdict::addressed:
        return "addressed";
    case Verdict::partlyAddressed:
        return "partly_addressed";
    case Verdict::notAddressed:
        return "not_addressed";
    case Verdict::authorDisagrees:
        return "author_disagrees";
    case Verdict::unclear:
        return "unclear";
    }
    return "unclear";
}

// Kept apart from rawValue, so this wording can change without affecting JSON.
const char* FeedbackVerdict::label(Verdict verdict)
{
    switch (verdict) {
    case Verdict::addressed:
        return "Addressed";
    case Verdict::partlyAddressed:
        return "Partly addressed";
    case Verdict::notAddressed:
        return "Not addressed";
    case Verdict::authorDisagrees:
        return "Author disagrees";
    case Verdict::unclear:
        return "Unclear";
    }
    return "Unclear";
}

FeedbackVerdict FeedbackVerdict::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    const auto raw = required<std::string>(json, "verdict");
    std::optional<Verdict> verdict;
    // The comparison is exact: "partly_addressed" matches the second candidate, while its label
    // "Partly addressed" matches none and leaves verdict empty.
    for (Verdict candidate : allVerdicts) {
        if (raw == rawValue(candidate)) {
            verdict = candidate;
        }
    }
    // Unknown text is an error here; it is not read as unclear, which is what rawValue and label
    // fall back to.
    if (!verdict) {
        throw JsonKeyError("verdict", JsonKeyError::Problem::invalid, "is not a known verdict");
    }
    return FeedbackVerdict{required<std::string>(json, "scopeKey"), required<std::string>(json, "threadId"), *verdict,
                           required<std::string>(json, "note")};
}

nlohmann::json FeedbackVerdict::toJson() const
{
    return {{"scopeKey", scopeKey}, {"threadId", threadId}, {"verdict", rawValue(verdict)}, {"note", note}};
}

} // namespace quillet
