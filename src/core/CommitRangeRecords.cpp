/*
 * Converts the engine's records of commits, the previous review and range diffs to and from JSON,
 * and words the review's standing for the reader. Each record is filled by position, so the reads
 * must follow the order in which the header declares the fields. Many neighbours are strings, and
 * a swapped pair would still compile.
 */
#include "core/CommitRangeRecords.h"

#include "core/JsonDecode.h"

namespace quillet {

ReviewCommit ReviewCommit::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return ReviewCommit{
        required<std::string>(json, "sha"),    required<std::string>(json, "shortSha"),
        optional<std::string>(json, "parent"), required<std::string>(json, "subject"),
        required<std::string>(json, "author"), required<std::string>(json, "authoredAt"),
        required<bool>(json, "baseMerge"),
    };
}

nlohmann::json ReviewCommit::toJson() const
{
    nlohmann::json json = {{"sha", sha}, {"shortSha", shortSha}};
    putOptional(json, "parent", parent);
    json["subject"] = subject;
    json["author"] = author;
    json["authoredAt"] = authoredAt;
    json["baseMerge"] = baseMerge;
    return json;
}

PreviousReview PreviousReview::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // Here "newCommits" may be absent, and that absence carries meaning: `status` reads it as a
    // force-push. It must not be turned into 0 on the way.
    return PreviousReview{
        required<std::string>(json, "commitSha"),   required<std::string>(json, "submittedAt"),
        required<std::string>(json, "state"),       required<bool>(json, "available"),
        optional<std::int64_t>(json, "newCommits"),
    };
}

nlohmann::json PreviousReview::toJson() const
{
    nlohmann::json json
        = {{"commitSha", commitSha}, {"submittedAt", submittedAt}, {"state", state}, {"available", available}};
    putOptional(json, "newCommits", newCommits);
    return json;
}

std::string PreviousReview::status() const
{
    // Availability is tested first, since a count says nothing useful once the reviewed commit is
    // gone.
    if (!available) {
        return "Your reviewed commit is no longer available";
    }
    // Tests whether a count is present, not whether it is zero; zero is handled next. A count of 1
    // gives "1 new commit since your review", and 3 gives "3 new commits since your review".
    if (!newCommits) {
        return "Force-pushed since your review";
    }
    if (*newCommits == 0) {
        return "No new commits since your review";
    }
    return std::to_string(*newCommits) + " new " + (*newCommits == 1 ? "commit" : "commits") + " since your review";
}

CommitCatalog CommitCatalog::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    return CommitCatalog{
        required<std::vector<ReviewCommit>>(json, "commits"),
        optional<PreviousReview>(json, "lastReview"),
        optional<std::string>(json, "incomplete"),
    };
}

nlohmann::json CommitCatalog::toJson() const
{
    nlohmann::json json = {{"commits", encodeJson(commits)}};
    putOptional(json, "lastReview", lastReview);
    putOptional(json, "incomplete", incomplete);
    return json;
}

CommitRangeDiff CommitRangeDiff::fromJson(const nlohmann::json& json)
{
    requireObject(json);
    // All three members are required, so an answer lacking "baseMergesRemoved" is refused and not
    // read as the header's default of false.
    return CommitRangeDiff{
        required<DiffPayload>(json, "diff"),
        required<std::string>(json, "oldRev"),
        required<bool>(json, "baseMergesRemoved"),
    };
}

nlohmann::json CommitRangeDiff::toJson() const
{
    return {{"diff", diff.toJson()}, {"oldRev", oldRev}, {"baseMergesRemoved", baseMergesRemoved}};
}

} // namespace quillet
