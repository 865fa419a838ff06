// The live engine self-check's range step: commit ranges through the engine
// and the page, the note's deletion, and the end of the run.

#include "core/Errors.h"
#include "review/CommitRangeChoice.h"
#include "review/ReviewModel.h"
#include "selfcheck/LiveEngineRun.h"
#include "selfcheck/ScreenshotExporter.h"
#include "selfcheck/SelfCheckOutput.h"
#include "window/ReviewPageCoordinator.h"

#include <algorithm>

namespace quillet {

namespace {

// The first file of a range's diff that has text to show.
std::optional<DiffFile> rangeFile(const ActiveCommitRange& range)
{
    // The result is a copy, so the caller can still use the path after later awaits, when the
    // range's own data may have changed. A range with only binary or too large files gives none,
    // which commitRanges() treats as a failed load.
    const auto& files = range.result.diff.files;
    const auto found
        = std::find_if(files.begin(), files.end(), [](const DiffFile& file) { return !file.binary && !file.tooLarge; });
    return found != files.end() ? std::optional(*found) : std::nullopt;
}

} // namespace

// Chooses two ranges of one commit each, the catalog's first and then its last, and ends by
// deleting the note. It must follow restartEngine(), which sets the m_liveScopeKey compared below.
Task<void> LiveEngineRun::commitRanges()
{
    const auto ranges = m_model->ranges();
    auto refreshing = ranges->refreshButtonTapped();
    co_await std::move(refreshing);
    // One arm is an existing list and the other a temporary, so the expression yields a copy, and
    // the reference keeps that copy alive for the rest of the step.
    const auto& commits = ranges->catalog() ? ranges->catalog()->commits : std::vector<ReviewCommit>{};
    const auto first = commits.empty() ? std::nullopt : CommitRangeChoice::interval(commits, 0, 0);
    // Both ends are the same index: with 5 commits, first is 0 to 0 and last is 4 to 4; with a
    // single commit the two are equal. The empty test comes first because size() - 1 would wrap
    // around on an empty list.
    const auto last
        = commits.empty() ? std::nullopt : CommitRangeChoice::interval(commits, commits.size() - 1, commits.size() - 1);
    if (ranges->catalogError() || !first || !last) {
        throw EngineFailure(ranges->catalogError().value_or("No selectable real commits"));
    }

    auto choosing = ranges->choose(first);
    co_await std::move(choosing);
    const auto& active = ranges->active();
    const auto file = active ? rangeFile(*active) : std::nullopt;
    // The snapshot must still have the scope key saved before the restart: showing a range may
    // change what is displayed, but not the review's own scope.
    if (!active || ranges->error() || !file || m_model->snapshot().scope.key != m_liveScopeKey) {
        throw EngineFailure(ranges->error().value_or("Real range did not load"));
    }
    m_coordinator->update();
    auto rendered = ScreenshotExporter::waitForRenderer(*m_coordinator);
    co_await std::move(rendered);
    // Asked under the displayed scope key, not the snapshot's, so the text belongs to the range
    // now shown.
    auto fetching = m_model->fileContents(m_model->displayedScopeKey(), file->path);
    const FileContents contents = co_await std::move(fetching);
    // One side may be absent, as for an added or deleted file; only an answer with neither text
    // fails.
    if (contents.path != file->path || (!contents.oldText && !contents.newText)) {
        throw EngineFailure("Range context failed");
    }
    SelfCheckOutput::pass("real commit catalog \u2192 native range picker \u2192 shared engine range diff \u2192 "
                          "Pierre, with exact range context");

    auto choosingLast = ranges->choose(last);
    co_await std::move(choosingLast);
    // The range must end at the pull request's head commit, and the comment mode must then be
    // exactly "new-side".
    if (!ranges->active() || ranges->active()->choice.to != m_model->snapshot().scope.headSha
        || m_model->commentMode() != "new-side") {
        throw EngineFailure("Head-ending range did not enable only new-side actions");
    }
    ranges->setExpanded(true);
    m_coordinator->update();
    auto renderedAgain = ScreenshotExporter::waitForRenderer(*m_coordinator);
    co_await std::move(renderedAgain);
    // Comes before deleteNote(), whose wait for the card asks for whichever scope is displayed at
    // that time.
    ranges->showAllChanges();

    co_await deleteNote();
}

// Finds the note by the id in m_createdNote, deletes it, waits on the page, and then reads the
// model's list again, so page and model are both checked.
Task<void> LiveEngineRun::deleteNote()
{
    const auto& notes = details().privateNotes();
    const auto note = std::find_if(notes.begin(), notes.end(), [this](const PrivateReviewNote& candidate) {
        return candidate.id == m_createdNote.id;
    });
    if (note == notes.end()) {
        throw EngineFailure("Missing persisted private note");
    }
    auto deleting = details().deleteNoteButtonTapped(*note);
    co_await std::move(deleting);
    auto gone = waitForReviewCard(m_createdNote.id, "note", std::nullopt);
    co_await std::move(gone);
    const auto& remaining = details().privateNotes();
    if (std::any_of(remaining.begin(), remaining.end(),
                    [this](const PrivateReviewNote& candidate) { return candidate.id == m_createdNote.id; })) {
        throw EngineFailure("Note deletion did not persist");
    }
    SelfCheckOutput::pass("private note deletion removed the stored note and its inline card");
}

} // namespace quillet
