#pragma once

#include "core/CommitRangeRecords.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// A part of a pull request's history to review: the changes after `from`
// up to and including `to`. Local only; never serialised.
struct CommitRangeChoice {
    enum class Kind {
        // A run of checked commits.
        commits,
        // Everything since the reviewer's last submitted review.
        sinceReview,
    };

    // The exclusive base revision.
    std::string from;
    std::string to;
    Kind kind = Kind::commits;
    // The checked commits in list order; empty for `sinceReview`.
    std::vector<std::string> shas;

    bool operator==(const CommitRangeChoice&) const = default;

    // The range over commits[first..last]; none for indexes out of order or
    // out of the list, and when commits[first] has no parent.
    static std::optional<CommitRangeChoice> interval(const std::vector<ReviewCommit>& commits, std::size_t first,
                                                     std::size_t last);

    // The range after a click on `sha` with `checked` shown as checked.
    // Clicking inside a range never leaves a gap: it drops the clicked commit
    // and everything after it, or only the clicked commit when it is first.
    static std::optional<CommitRangeChoice> toggling(const std::string& sha, const std::vector<ReviewCommit>& commits,
                                                     const std::vector<std::string>& checked);
};

} // namespace quillet
