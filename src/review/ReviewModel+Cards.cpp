/*
 * Decides which comment cards the diff page gets in the current comment mode, and takes the
 * reviewer to a private note. Opening a note clears the selection, opens the note's file through
 * openCodeReference and only then focuses its lines. It gives up if the review changes or the
 * window closes during that wait.
 */
#include "review/ReviewModel.h"

#include "core/ModelAwait.h"

#include <algorithm>

namespace quillet {

struct ReviewModel::Cards {
    static Task<void> showPrivateNote(std::weak_ptr<ReviewModel> weak, std::string noteID);
};

std::vector<ReviewCommentCard> ReviewModel::displayedComments() const
{
    const std::string mode = commentMode();
    if (mode == "none") {
        return {};
    }
    // Cards always sit on the pull request's own lines; a variant only hides
    // the ones it cannot show.
    std::vector<ReviewCommentCard> cards = m_details->inlineComments(m_snapshot);
    // A card on the left side is dropped whatever its lines. A mode other than "none" and
    // "new-side" keeps the full list.
    if (mode == "new-side") {
        const DisplayedSnapshot shown = displayedSnapshot();
        std::erase_if(cards, [&](const ReviewCommentCard& card) {
            return card.selection.side != LineSelection::Side::right || !shown->accepts(card.selection);
        });
    }
    return cards;
}

Task<void> ReviewModel::showPrivateNote(std::string noteID)
{
    return Cards::showPrivateNote(weak_from_this(), std::move(noteID));
}

Task<void> ReviewModel::Cards::showPrivateNote(std::weak_ptr<ReviewModel> weak, std::string noteID)
{
    auto self = weak.lock();
    if (!self || self->m_windowIsClosing) {
        co_return;
    }
    const auto& notes = self->m_details->privateNotes();
    auto found = std::find_if(notes.begin(), notes.end(), [&](const PrivateReviewNote& n) { return n.id == noteID; });
    if (found == notes.end()) {
        co_return;
    }
    // Copied because the list may change while the file is opening, which would leave `found`
    // dangling.
    const PrivateReviewNote note = *found;
    if (note.repoId != self->m_snapshot.scope.repoId || note.prNumber != self->m_snapshot.scope.prNumber) {
        co_return;
    }
    const auto path = note.filePath(self->m_snapshot);
    // Cleared before the path is tested, so a note without a file in the diff does not leave older
    // lines selected.
    self->m_selection.reset();
    self->reportView();
    if (!path) {
        self->m_status = "This note\u2019s file is not in the current PR diff: " + note.path;
        self->notify(ReviewConcern::selection | ReviewConcern::status);
        co_return;
    }
    self->notify(ReviewConcern::selection);
    const std::string generation = self->m_reviewGeneration;
    CodeReference reference;
    reference.path = *path;
    auto opening = self->openCodeReference(std::move(reference));
    auto opened = co_await awaitFor(std::move(self), std::move(opening), [&](const ReviewModel& model) {
        return model.m_reviewGeneration == generation && !model.m_windowIsClosing;
    });
    opened.rethrowFailure();
    if (!(self = std::move(opened.self))) {
        co_return;
    }
    // Looked up after the wait, in the snapshot as it is now. The file can still be in the diff
    // when the lines are not; it then stays open and the status explains.
    if (auto lines = note.selection(self->m_snapshot)) {
        self->focus(*lines);
    } else {
        self->m_status = "Opened " + *path + ". This note\u2019s original lines are no longer available.";
        self->notify(ReviewConcern::status);
    }
}

} // namespace quillet
