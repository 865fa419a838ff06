/*
 * Turns positions in a commit list into a revision range, and a click into new positions.
 * toggling() maps shas to indexes, moves one end of the checked span and leaves bounds checks and
 * building to interval(). The list must run from oldest to newest, because the first commit's
 * parent becomes the base and the last commit the end.
 */
#include "review/CommitRangeChoice.h"

#include <algorithm>

namespace quillet {

std::optional<CommitRangeChoice> CommitRangeChoice::interval(const std::vector<ReviewCommit>& commits,
                                                             std::size_t first, std::size_t last)
{
    if (first >= commits.size() || last >= commits.size() || first > last) {
        return std::nullopt;
    }
    if (!commits[first].parent) {
        return std::nullopt;
    }
    CommitRangeChoice choice;
    choice.from = *commits[first].parent;
    choice.to = commits[last].sha;
    choice.kind = Kind::commits;
    for (std::size_t i = first; i <= last; ++i) {
        choice.shas.push_back(commits[i].sha);
    }
    return choice;
}

std::optional<CommitRangeChoice> CommitRangeChoice::toggling(const std::string& sha,
                                                             const std::vector<ReviewCommit>& commits,
                                                             const std::vector<std::string>& checked)
{
    const auto clicked = std::find_if(commits.begin(), commits.end(), [&](const auto& c) { return c.sha == sha; });
    if (clicked == commits.end()) {
        return std::nullopt;
    }
    const std::size_t c = static_cast<std::size_t>(clicked - commits.begin());

    // Checked shas missing from the list are ignored; if none is left, the click starts a new
    // range of one commit.
    std::vector<std::size_t> found;
    for (const auto& checkedSha : checked) {
        const auto it
            = std::find_if(commits.begin(), commits.end(), [&](const auto& x) { return x.sha == checkedSha; });
        if (it != commits.end()) {
            found.push_back(static_cast<std::size_t>(it - commits.begin()));
        }
    }
    if (found.empty()) {
        return interval(commits, c, c);
    }
    std::size_t lo = *std::min_element(found.begin(), found.end());
    std::size_t hi = *std::max_element(found.begin(), found.end());
    // With 2..4 checked, clicking 6 gives 2..6, clicking 3 gives 2..2, clicking 2 gives 3..4 and
    // clicking 4 gives 2..3.
    if (c < lo || c > hi) {
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    } else if (lo == hi) {
        // Unchecking the sole commit leaves no range, which choose() takes as All changes.
        return std::nullopt;
    } else if (c == lo) {
        lo = c + 1;
    } else {
        hi = c - 1;
    }
    return interval(commits, lo, hi);
}

} // namespace quillet
