#pragma once

#include "core/DiffRecords.h"
#include "core/ReviewThread.h"
#include "core/PrivateReviewNote.h"
#include "core/ReviewDraft.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

// One thread, local draft or private note as the diff page draws it beside
// its lines. Built from the loaded lists, sent to the page, never received.
// Equality covers every field, the embedded record included, so an unchanged
// card list can be recognised and not sent again.
struct ReviewCommentCard {
    std::string id;
    // "thread", "draft" or "note".
    std::string kind;
    // Where the card sits on the pull request's current diff.
    LineSelection selection;
    // Markdown from the hosting service or the reviewer: the page renders it
    // as text, never as markup.
    std::string body;
    std::string author;
    std::string status;
    std::int64_t commentCount = 1;
    // Exactly one of these is set, the one matching `kind`.
    std::optional<ReviewThread> thread;
    std::optional<ReviewDraft> draft;
    std::optional<PrivateReviewNote> note;

    // A card for a thread with at least one comment, at `anchor`.
    static ReviewCommentCard forThread(const ReviewThread& thread, const LineSelection& anchor);
    static ReviewCommentCard forDraft(const ReviewDraft& draft, const LineSelection& selection);
    static ReviewCommentCard forNote(const PrivateReviewNote& note, const LineSelection& selection);

    nlohmann::json toJson() const;
    bool operator==(const ReviewCommentCard&) const = default;
};

} // namespace quillet
