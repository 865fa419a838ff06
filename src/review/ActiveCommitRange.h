#pragma once

#include "review/CommitRangeChoice.h"
#include "core/CommitRangeRecords.h"

#include <string>

namespace quillet {

// The commit range a review shows instead of the whole pull request.
struct ActiveCommitRange {
    // The whitespace setting the range's request was sent with.
    bool ignoreWhitespace = false;
    // New for every loaded range; part of the displayed scope key, so page
    // messages and file texts of an earlier range are told apart.
    std::string id;
    CommitRangeChoice choice;
    // The base-merge setting the range's request was sent with.
    bool includeBaseMerges = false;
    CommitRangeDiff result;

    bool operator==(const ActiveCommitRange&) const = default;
};

} // namespace quillet
