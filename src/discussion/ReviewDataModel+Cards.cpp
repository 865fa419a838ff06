#include "discussion/ReviewDataModel.h"

#include <algorithm>

namespace quillet {

std::vector<ReviewCommentCard> ReviewDataModel::inlineComments(const ReviewSnapshot& snapshot) const
{
    std::vector<ReviewCommentCard> cards;
    // A card is copied, not moved, when the list grows: ten thousand thread
    // cards were copied over again on every change of the review.
    cards.reserve(m_threads.size() + m_drafts.size() + m_privateNotes.size());
    for (const auto& thread : m_threads) {
        if (thread.comments.empty()) {
            continue;
        }
        if (auto anchor = thread.anchor(snapshot)) {
            cards.push_back(ReviewCommentCard::forThread(thread, *anchor));
        }
    }
    for (const auto& draft : m_drafts) {
        if (draft.scopeKey != snapshot.scope.key || !draft.isLocal()) {
            continue;
        }
        std::optional<LineSelection> selection;
        if (draft.replyToThreadId) {
            // A reply sits with its thread, wherever the thread is now.
            auto thread = std::find_if(m_threads.begin(), m_threads.end(),
                                       [&](const ReviewThread& t) { return t.id == *draft.replyToThreadId; });
            if (thread != m_threads.end()) {
                selection = thread->anchor(snapshot);
            }
        } else {
            LineSelection own{draft.path, draft.startLine.value_or(draft.line), draft.line, draft.side};
            if (snapshot.accepts(own)) {
                selection = own;
            }
        }
        if (selection) {
            cards.push_back(ReviewCommentCard::forDraft(draft, *selection));
        }
    }
    for (const auto& note : m_privateNotes) {
        if (note.repoId != snapshot.scope.repoId || note.prNumber != snapshot.scope.prNumber || !note.anchor) {
            continue;
        }
        if (auto selection = note.selection(snapshot)) {
            cards.push_back(ReviewCommentCard::forNote(note, *selection));
        }
    }
    return cards;
}

std::map<std::string, std::int64_t> ReviewDataModel::openNoteCounts(const ReviewSnapshot& snapshot) const
{
    // The sidebar asks on every change of the review; most pull requests
    // have no open note to place among thousands of files.
    const bool anyOpen = std::any_of(m_privateNotes.begin(), m_privateNotes.end(), [&](const auto& note) {
        return !note.done && note.repoId == snapshot.scope.repoId && note.prNumber == snapshot.scope.prNumber;
    });
    if (!anyOpen) {
        return {};
    }
    std::set<std::string> paths;
    std::map<std::string, std::string> currentPathOf;
    for (const auto& file : snapshot.diff.files) {
        paths.insert(file.path);
        if (file.oldPath) {
            // The first file that was renamed from a path keeps it.
            currentPathOf.emplace(*file.oldPath, file.path);
        }
    }
    std::map<std::string, std::int64_t> counts;
    for (const auto& note : m_privateNotes) {
        if (note.done || note.repoId != snapshot.scope.repoId || note.prNumber != snapshot.scope.prNumber) {
            continue;
        }
        if (paths.count(note.path)) {
            ++counts[note.path];
        } else if (auto renamed = currentPathOf.find(note.path); renamed != currentPathOf.end()) {
            ++counts[renamed->second];
        }
    }
    return counts;
}

} // namespace quillet
