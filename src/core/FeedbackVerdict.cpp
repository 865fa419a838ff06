/*
 * Translates an agent's verdict between the enum, its text in JSON and its label for display, and
 * converts the record that carries it. rawValue holds the JSON texts for both directions: encoding
 * calls it directly, and decoding searches it through fromRawValue.
 */
#include "core/FeedbackVerdict.h"

#include "core/JsonDecode.h"

namespace quillet {

const char* FeedbackVerdict::rawValue(Verdict verdict)
{
    // Without a default case, compilers can warn when a new verdict is not handled. The return
    // after the switch serves values outside the enum.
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

std::optional<FeedbackVerdict::Verdict> FeedbackVerdict::fromRawValue(std::string_view raw) noexcept
{
    // A new verdict must also join `allVerdicts`, or its text could be written but not read back.
    // "partly_addressed" matches on the second pass; "Addressed" matches nothing, as case counts.
    for (Verdict candidate : allVerdicts) {
        if (raw == rawValue(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

FeedbackVerdict FeedbackVerdict::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    const std::optional<Verdict> verdict = fromRawValue(required<std::string>(json, "verdict"));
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
