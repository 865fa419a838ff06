/*
 * Builds the cards for threads, drafts and notes, and writes them as JSON or measures their text.
 * Each factory fills the common fields, then stores the full record in the one member that fits
 * the card's kind. toJson() and textBytes() look at which record is present, not at the kind.
 */
#include "discussion/ReviewCommentCard.h"

namespace quillet {

ReviewCommentCard ReviewCommentCard::forThread(const ReviewThread& thread, const LineSelection& anchor)
{
    ReviewCommentCard card;
    card.id = thread.id;
    card.kind = "thread";
    card.selection = anchor;
    // front() on an empty list is undefined, so a thread without comments leaves body and author
    // empty.
    if (!thread.comments.empty()) {
        card.body = thread.comments.front().body;
        card.author = thread.comments.front().author;
    }
    card.status = thread.isResolved ? "Resolved" : "Open";
    card.commentCount = static_cast<std::int64_t>(thread.comments.size());
    card.thread = thread;
    return card;
}

ReviewCommentCard ReviewCommentCard::forDraft(const ReviewDraft& draft, const LineSelection& selection)
{
    ReviewCommentCard card;
    card.id = draft.id;
    card.kind = "draft";
    card.selection = selection;
    card.body = draft.body;
    // Any author type other than "agent" is shown as the user.
    card.author = draft.authorType == "agent" ? "Agent" : "You";
    card.status = "Local draft";
    card.commentCount = 1;
    card.draft = draft;
    return card;
}

ReviewCommentCard ReviewCommentCard::forNote(const PrivateReviewNote& note, const LineSelection& selection)
{
    ReviewCommentCard card;
    card.id = note.id;
    card.kind = "note";
    card.selection = selection;
    card.body = note.body;
    card.author = "You";
    card.status = "Private note";
    card.commentCount = 1;
    card.note = note;
    return card;
}

std::size_t ReviewCommentCard::textBytes() const
{
    // The body counts again with its record because the JSON carries it twice: a note with a
    // 100-byte body adds 200 bytes, plus its id, author and status.
    std::size_t bytes = id.size() + body.size() + author.size() + status.size();
    if (thread) {
        bytes += thread->textBytes();
    }
    if (draft) {
        bytes += draft->body.size();
    }
    if (note) {
        bytes += note->body.size();
    }
    return bytes;
}

nlohmann::json ReviewCommentCard::toJson() const
{
    nlohmann::json json = {
        {"id", id},         {"kind", kind},     {"selection", selection.toJson()}, {"body", body},
        {"author", author}, {"status", status}, {"commentCount", commentCount},
    };
    // A record's key is written only when the record is present, so a factory-built card carries
    // exactly one of the three.
    if (thread) {
        json["thread"] = thread->toJson();
    }
    if (draft) {
        json["draft"] = draft->toJson();
    }
    if (note) {
        json["note"] = note->toJson();
    }
    return json;
}

} // namespace quillet
