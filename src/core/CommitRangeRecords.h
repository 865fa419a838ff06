#pragma once

// The engine's answers about a pull request's history: its commits with the
// reviewer's previous review ("list_commits") and the diff of a run of them
// ("get_range_diff").

#include "core/DiffRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// One commit of the pull request. Identity: `sha`.
struct ReviewCommit {
    std::string sha;
    std::string shortSha;
    // Absent for a root commit, which can start no range.
    std::optional<std::string> parent;
    std::string subject;
    std::string author;
    // As the engine sends it; never parsed.
    std::string authoredAt;
    // Merges the base branch into the pull request.
    bool baseMerge = false;

    static ReviewCommit fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const ReviewCommit&) const = default;
};

// The reviewer's last submitted review of the pull request.
struct PreviousReview {
    std::string commitSha;
    std::string submittedAt;
    std::string state;
    // False when the reviewed commit is gone from the clone.
    bool available = false;
    // Commits since the review; absent after a force-push.
    std::optional<std::int64_t> newCommits;

    static PreviousReview fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const PreviousReview&) const = default;

    // One line on where the pull request stands since the review.
    std::string status() const;
};

// A lower index is older: a range's base is the parent of its lowest-index
// commit and its end its highest-index commit.
struct CommitCatalog {
    std::vector<ReviewCommit> commits;
    std::optional<PreviousReview> lastReview;
    // Present when the list misses commits the clone lacks (a shallow
    // clone the engine could not deepen): why, and how to complete it.
    std::optional<std::string> incomplete;

    static CommitCatalog fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const CommitCatalog&) const = default;
};

struct CommitRangeDiff {
    // Its scopeKey must be the review's own key.
    DiffPayload diff;
    // The revision the old side is read from.
    std::string oldRev;
    // The engine managed to leave the base merges' changes out.
    bool baseMergesRemoved = false;

    static CommitRangeDiff fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const CommitRangeDiff&) const = default;
};

} // namespace quillet
