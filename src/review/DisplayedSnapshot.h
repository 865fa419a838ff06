#pragma once

// What ReviewModel::displayedSnapshot() hands out: the pull request's own
// snapshot, referred to where it lies, or a variant (a commit range, the
// diff without whitespace changes) built for the caller and owned here.
// The diff of a large pull request is megabytes, and the window asks for
// the displayed snapshot on every change; only a variant pays for a copy.
//
// A referred snapshot is the model's: use the value within the call that
// asked for it, never across a suspension.

#include "review/ReviewSnapshot.h"

#include <memory>

namespace quillet {

class DisplayedSnapshot {
public:
    static DisplayedSnapshot own(const ReviewSnapshot& snapshot) { return DisplayedSnapshot(nullptr, &snapshot); }
    static DisplayedSnapshot variant(ReviewSnapshot snapshot)
    {
        auto built = std::make_unique<ReviewSnapshot>(std::move(snapshot));
        const ReviewSnapshot* shown = built.get();
        return DisplayedSnapshot(std::move(built), shown);
    }

    const ReviewSnapshot& operator*() const noexcept { return *m_shown; }
    const ReviewSnapshot* operator->() const noexcept { return m_shown; }

private:
    DisplayedSnapshot(std::unique_ptr<ReviewSnapshot> variant, const ReviewSnapshot* shown)
        : m_variant(std::move(variant))
        , m_shown(shown)
    {
    }

    std::unique_ptr<ReviewSnapshot> m_variant; // the built variant, if any
    const ReviewSnapshot* m_shown;
};

} // namespace quillet
