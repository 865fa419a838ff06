/*
 * Converts small engine answers between JSON and records. Each pair of functions uses the same
 * member names in both directions, so what toJson writes is what fromJson looks for; renaming a
 * member means changing both.
 */
#include "engine/EngineResults.h"

namespace quillet {

Hello Hello::fromJson(const nlohmann::json& json)
{
    return {required<std::int64_t>(json, "protocolVersion")};
}

nlohmann::json Hello::toJson() const
{
    // The double braces matter: a list of name and value pairs becomes an object, here
    // {"protocolVersion": 3} for version 3, while a single pair of braces would make the array
    // ["protocolVersion", 3].
    return {{"protocolVersion", protocolVersion}};
}

SelfCheckHello SelfCheckHello::fromJson(const nlohmann::json& json)
{
    return {required<std::int64_t>(json, "pid")};
}

nlohmann::json SelfCheckHello::toJson() const
{
    return {{"pid", pid}};
}

PRReviewStatus::YourReview PRReviewStatus::YourReview::fromJson(const nlohmann::json& json)
{
    return {required<std::string>(json, "commitSha")};
}

nlohmann::json PRReviewStatus::YourReview::toJson() const
{
    return {{"commitSha", commitSha}};
}

PRReviewStatus PRReviewStatus::fromJson(const nlohmann::json& json)
{
    PRReviewStatus status;
    status.prNumber = required<std::int64_t>(json, "prNumber");
    status.headSha = required<std::string>(json, "headSha");
    status.yourReview = optional<YourReview>(json, "yourReview");
    status.reviewRequested = required<bool>(json, "reviewRequested");
    return status;
}

nlohmann::json PRReviewStatus::toJson() const
{
    nlohmann::json json{{"prNumber", prNumber}, {"headSha", headSha}, {"reviewRequested", reviewRequested}};
    // Kept out of the list above because there may be no review to write.
    putOptional(json, "yourReview", yourReview);
    return json;
}

PRDraftCount PRDraftCount::fromJson(const nlohmann::json& json)
{
    // The braces fill the fields in the order they are declared. Both are 64-bit integers, so
    // swapping the two in the struct would still compile and exchange number and count.
    return {required<std::int64_t>(json, "prNumber"), required<std::int64_t>(json, "count")};
}

nlohmann::json PRDraftCount::toJson() const
{
    return {{"prNumber", prNumber}, {"count", count}};
}

Started Started::fromJson(const nlohmann::json& json)
{
    return {required<std::string>(json, "sessionId")};
}

nlohmann::json Started::toJson() const
{
    return {{"sessionId", sessionId}};
}

Sent Sent::fromJson(const nlohmann::json& json)
{
    return {required<bool>(json, "queued")};
}

nlohmann::json Sent::toJson() const
{
    return {{"queued", queued}};
}

SubmissionResult SubmissionResult::fromJson(const nlohmann::json& json)
{
    return {required<std::string>(json, "url")};
}

nlohmann::json SubmissionResult::toJson() const
{
    return {{"url", url}};
}

} // namespace quillet
